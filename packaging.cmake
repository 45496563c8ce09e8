# Installation, the CMake package configuration, and Debian packages.
#
#   cmake --install <build> --prefix <dir>
#     bin/3-random-errors-1CW-baseline-test-chk, bin/rs-sweep
#     share/man/man1/ (both programs), share/rs18/plot-{sweep,ber}.sh,
#     share/doc/rs18/ and share/doc/rs18-dev/ (copyright, changelog)
#     include/rs18/ecc.h, include/rs18/pcg_basic.h
#     lib/librs18_ecc.a, lib/librs18_pcg_basic.a, lib/cmake/rs18/
#   cd <release build> && cpack -G DEB
#     rs18 (the programs) and rs18-dev (library, headers, CMake package),
#     with stripped programs; the build tree keeps the unstripped ones;
#     python3-rs18 (the Python module) where it is built.
include(CMakePackageConfigHelpers)

set(rs18_programs 3-random-errors-1CW-baseline-test-chk)
if(RS_HAVE_SWEEP)
  list(APPEND rs18_programs rs-sweep)
  list(APPEND rs18_programs rs-lifetime)
endif()
install(TARGETS ${rs18_programs}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(TARGETS ecc pcg_basic EXPORT rs18Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES src/ecc.h src/pcg_basic.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rs18 COMPONENT dev)

set(rs18_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rs18)
install(EXPORT rs18Targets NAMESPACE rs18:: DESTINATION ${rs18_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/rs18Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/rs18Config.cmake
  INSTALL_DESTINATION ${rs18_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/rs18ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/rs18Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/rs18ConfigVersion.cmake
  DESTINATION ${rs18_cmake_dir} COMPONENT dev)

# Manual pages, and the changelog, compressed as Debian wants them: gzip -9
# without a name or time stamp, so that builds are reproducible.
set(rs18_gen ${CMAKE_CURRENT_BINARY_DIR}/share)
set(rs18_gzip_files ${rs18_gen}/changelog.gz)
add_custom_command(OUTPUT ${rs18_gen}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${rs18_gen}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${rs18_gen}/changelog.gz
  DEPENDS packaging/changelog VERBATIM)

set(VERSION ${PROJECT_VERSION})
configure_file(docs/man/3-random-errors-1CW-baseline-test-chk.1 ${rs18_gen}/3-random-errors-1CW-baseline-test-chk.1 @ONLY)
set(rs18_man_pages ${rs18_gen}/3-random-errors-1CW-baseline-test-chk.1)
# rs-sweep's page is made from its own --help, so the two cannot drift apart.
find_program(HELP2MAN_PROGRAM help2man)
if(RS_HAVE_SWEEP AND HELP2MAN_PROGRAM)
  add_custom_command(OUTPUT ${rs18_gen}/rs-sweep.1
    COMMAND ${HELP2MAN_PROGRAM} --no-info --section=1 --source=rs18
      --include=${CMAKE_CURRENT_SOURCE_DIR}/docs/man/rs-sweep.h2m
      --output=${rs18_gen}/rs-sweep.1 $<TARGET_FILE:rs-sweep>
    DEPENDS rs-sweep docs/man/rs-sweep.h2m VERBATIM)
  list(APPEND rs18_man_pages ${rs18_gen}/rs-sweep.1)
elseif(RS_HAVE_SWEEP)
  message(STATUS "the manual page of rs-sweep is skipped: install the Debian package help2man to make it")
endif()
if(RS_HAVE_SWEEP AND HELP2MAN_PROGRAM)
  add_custom_command(OUTPUT ${rs18_gen}/rs-lifetime.1
    COMMAND ${HELP2MAN_PROGRAM} --no-info --section=1 --source=rs18
      --include=${CMAKE_CURRENT_SOURCE_DIR}/docs/man/rs-lifetime.h2m
      --output=${rs18_gen}/rs-lifetime.1 $<TARGET_FILE:rs-lifetime>
    DEPENDS rs-lifetime docs/man/rs-lifetime.h2m VERBATIM)
  list(APPEND rs18_man_pages ${rs18_gen}/rs-lifetime.1)
endif()
foreach(page ${rs18_man_pages})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${page} ${page}.gz
    DEPENDS ${page} VERBATIM)
  list(APPEND rs18_gzip_files ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endforeach()
add_custom_target(rs18_package_files ALL DEPENDS ${rs18_gzip_files})

foreach(component_package programs:rs18 dev:rs18-dev)
  string(REPLACE ":" ";" cp ${component_package})
  list(GET cp 0 component)
  list(GET cp 1 package)
  install(FILES packaging/copyright ${rs18_gen}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
if(RS_HAVE_SWEEP)
  install(PROGRAMS scripts/docs/plot-sweep.sh scripts/docs/plot-ber.sh scripts/docs/plot-ddr5.sh DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/rs18
    COMPONENT programs)
  install(PROGRAMS scripts/docs/plot-lifetime.sh DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/rs18 COMPONENT programs)
endif()

set(CPACK_PACKAGE_NAME rs18)
set(CPACK_PACKAGE_VENDOR "rs18 maintainers")
set(CPACK_PACKAGE_CONTACT "rs18 maintainers <maintainers@users.noreply.c-seed-4cfe8ea1.example>")
# No package-wide summary: each package's summary is the first line of its
# own description.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME rs18)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME rs18-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "RS(18,16) Reed-Solomon code under random byte errors: the programs\n3-random-errors-1CW-baseline-test-chk counts what the RS(18,16) decoder over\nGF(2^8) does with three random byte errors per codeword; rs-sweep does the\nsame for 1 to 18 errors under two acceptance rules, beside the exact rates,\non all cores or spread over a cluster.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "RS(18,16) Reed-Solomon codec and PCG32 generator: static libraries\nThe codec over GF(2^8) and the PCG32 generator as static libraries, with\nheaders under include/rs18 and a CMake package: find_package(rs18) gives\nthe targets rs18::ecc and rs18::pcg_basic.")
# Run-time dependencies of the programs, from the libraries they link.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# python3-rs18: the Python module for the system's python3 (see python/).
if(RS_HAVE_PYTHON)
  install(FILES packaging/copyright ${rs18_gen}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-rs18 COMPONENT python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rs18)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${rs18_python_next_minor}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "RS(18,16) Reed-Solomon codec, exact rates and sweeps for Python 3\nThe module rs18: the codec over GF(2^8) on bytes and numpy arrays, the exact\noutcome rates as fractions and the sweeps of rs-sweep as records for pandas,\nfrom the project's C++ code.")
endif()
include(CPack)
