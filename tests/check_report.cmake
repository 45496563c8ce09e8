# Runs the experiment program once and checks its report byte for byte in
# shape: seven entries, each "\n total <name> = <n> \n ", nothing after the
# last space, nothing on standard error, exit status 0.
execute_process(
  COMMAND "${PROGRAM}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected standard error:\n${err}")
endif()

set(n "(0|[1-9][0-9]*)")
set(entry_re "^\n total iterations = ${n} \n \n total dce = ${n} \n \n total due = ${n} \n \n total dme = ${n} \n \n total gs = ${n} \n \n total sdc\\(dme\\+gs\\) = ${n} \n \n total dce\\+due\\+sdc = ${n} \n $")
if(NOT out MATCHES "${entry_re}")
  message(FATAL_ERROR "report does not have the expected shape:\n[${out}]")
endif()
set(total ${CMAKE_MATCH_1})
set(dce ${CMAKE_MATCH_2})
set(due ${CMAKE_MATCH_3})
set(dme ${CMAKE_MATCH_4})
set(gs ${CMAKE_MATCH_5})
set(sdc ${CMAKE_MATCH_6})
set(sum ${CMAKE_MATCH_7})

if(NOT total EQUAL 1000000 OR NOT sum EQUAL 1000000)
  message(FATAL_ERROR "first and last numbers are ${total} and ${sum}, not 1000000")
endif()
math(EXPR dme_gs "${dme} + ${gs}")
math(EXPR all "${dce} + ${due} + ${dme} + ${gs}")
if(NOT sdc EQUAL dme_gs OR NOT all EQUAL sum)
  message(FATAL_ERROR "counters do not add up: ${out}")
endif()
message(STATUS "report: dce=${dce} due=${due} dme=${dme} gs=${gs}")
