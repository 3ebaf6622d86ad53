# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR)
# in a prefix of their own: the unit tests as one Windows program, and the
# native end-to-end tests of a host build (KALVORI_HOST_BUILD, which must
# have built kalvori_e2e, kalvori_wine_test and kalvori_package_test)
# against kalvori.exe and its zip.

# GoogleTest built for the target from Debian's googletest sources.
set(KALVORI_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KALVORI_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_env WINEPREFIX=${wine_prefix} WINEDEBUG=-all)

# The zip, packed from the install rules as a user gets it; the tests
# under Wine start the program from it too, so the prefix waits for it.
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_zip ${package_dir}/${KALVORI_PACKAGE}.zip)
add_test(NAME package COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${package_dir})
set_tests_properties(package PROPERTIES FIXTURES_SETUP package TIMEOUT 120)

add_test(NAME wine_prefix COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh start ${wine_prefix})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine FIXTURES_REQUIRED package TIMEOUT 320)
add_test(NAME wine_stop COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh stop ${wine_prefix})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 90)

# Every command under Wine goes through wine-run.sh, which keeps Wine's
# long-lived services off CTest's output pipes.
set(wine_run sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
add_test(NAME unit COMMAND ${wine_run} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kalvori_tests>)
set_tests_properties(unit PROPERTIES ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wine TIMEOUT 600)

# The end-to-end binaries are native programs; each case is found when
# CTest starts, so a host build made after this configuration is seen.
set(KALVORI_HOST_BUILD "" CACHE PATH "A native build folder holding the end-to-end and package test programs")
if(KALVORI_HOST_BUILD)
  # Given as the command's first words: a list in ENVIRONMENT does not
  # survive the discovery step.
  set(host_run env KALVORI_EXE=$<TARGET_FILE:kalvori> KALVORI_ZIP=${package_zip} KALVORI_RUNNER=wine ${wine_env}
    ${wine_run})
  # The cases that save backups share the prefix's one profile, and so its
  # backup folder: they take turns (RESOURCE_LOCK), the others run freely.
  set(backup_cases_kalvori_e2e "Backups.*")
  set(backup_cases_kalvori_wine_test "Windows.BackupFolder*:Windows.UnpackedZip*")
  # The case that waits out the real write time starts first and runs
  # beside the others, within a bound of its own.
  set(slow_cases "Timeouts.AnswerADeviceNeverReads*")
  foreach(bin kalvori_e2e kalvori_wine_test)
    add_executable(host_${bin} IMPORTED)
    set_target_properties(host_${bin} PROPERTIES IMPORTED_LOCATION ${KALVORI_HOST_BUILD}/${bin}
      CROSSCOMPILING_EMULATOR "${host_run}")
    gtest_discover_tests(host_${bin} DISCOVERY_MODE PRE_TEST TEST_PREFIX "wine."
      TEST_FILTER "-${backup_cases_${bin}}:${slow_cases}" TEST_LIST host_${bin}_free
      PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
    gtest_discover_tests(host_${bin} DISCOVERY_MODE PRE_TEST TEST_PREFIX "wine."
      TEST_FILTER "${backup_cases_${bin}}" TEST_LIST host_${bin}_backups
      PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_backup_folder TIMEOUT 300)
  endforeach()
  gtest_discover_tests(host_kalvori_e2e DISCOVERY_MODE PRE_TEST TEST_PREFIX "wine." TEST_FILTER "${slow_cases}"
    TEST_LIST host_kalvori_e2e_slow PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120 COST 1000)

  # The resources and the zip, read on this side; no Wine needed.
  add_executable(host_kalvori_package_test IMPORTED)
  set_target_properties(host_kalvori_package_test PROPERTIES
    IMPORTED_LOCATION ${KALVORI_HOST_BUILD}/kalvori_package_test
    CROSSCOMPILING_EMULATOR "env;KALVORI_EXE=$<TARGET_FILE:kalvori>;KALVORI_ZIP=${package_zip}")
  gtest_discover_tests(host_kalvori_package_test DISCOVERY_MODE PRE_TEST TEST_PREFIX "package." TEST_FILTER "-Install.*"
    PROPERTIES FIXTURES_REQUIRED package TIMEOUT 120)
endif()
