# Installation, the CMake package configuration, and Debian packages.
#
#   cmake --install <build> --prefix <dir>
#     bin/3-random-errors-1CW-baseline-test-chk, bin/rs-sweep
#     include/rs18/ecc.h, include/rs18/pcg_basic.h
#     lib/librs18_ecc.a, lib/librs18_pcg_basic.a, lib/cmake/rs18/
#   cd <release build> && cpack -G DEB
#     rs18 (the two programs) and rs18-dev (library, headers, CMake package)
include(CMakePackageConfigHelpers)

install(TARGETS 3-random-errors-1CW-baseline-test-chk rs-sweep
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

set(CPACK_PACKAGE_NAME rs18)
set(CPACK_PACKAGE_VENDOR "rs18 maintainers")
set(CPACK_PACKAGE_CONTACT "rs18 maintainers <maintainers@users.noreply.c-seed-4cfe8ea1.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "RS(18,16) Reed-Solomon code over GF(2^8) under random byte errors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME rs18)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME rs18-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "The three-error experiment and rs-sweep\n 3-random-errors-1CW-baseline-test-chk counts what the RS(18,16) decoder does\n with three random byte errors per codeword; rs-sweep does the same for 1 to 18\n errors under two acceptance rules, beside the exact rates.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "The RS(18,16) codec and PCG32 generator as static libraries\n Headers under include/rs18 and a CMake package: find_package(rs18) gives the\n targets rs18::ecc and rs18::pcg_basic.")
# Run-time dependencies of the programs, from the libraries they link.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
include(CPack)
