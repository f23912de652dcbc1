# Unit tests: one executable over the same libraries as the program. End-to-end tests: Python
# scripts that drive the real binary (under Wine for the Windows build).
if(WIN32)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(VOPA_GTEST GTest::gtest GTest::gtest_main)
  if(NOT TARGET GTest::gtest)
    set(VOPA_GTEST gtest gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(VOPA_GTEST GTest::gtest GTest::gtest_main)
endif()

set(test_sources)
foreach(dir platform runlog app server capture netenv path link analysis bundle words findings diagnosis summary report health tests/support)
  vopa_glob(found ${dir} "*_test.cpp")
  list(APPEND test_sources ${found})
endforeach()
if(TARGET vopa_fleet)  # the Linux build only
  vopa_glob(found fleet "*_test.cpp")
  list(APPEND test_sources ${found})
endif()
vopa_glob(support tests/support "*.cpp")
list(FILTER support EXCLUDE REGEX "_test\\.cpp$")

add_executable(vopa_tests ${test_sources} ${support})
target_include_directories(vopa_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vopa_tests PRIVATE vopa_app vopa_health ${VOPA_GTEST})
if(TARGET vopa_fleet)
  target_link_libraries(vopa_tests PRIVATE vopa_fleet)
endif()
target_compile_definitions(vopa_tests PRIVATE
  VOPA_DESCRIPTOR_URL="${VOPA_DESCRIPTOR_URL}" VOPA_PUBLIC_IP_URL="${VOPA_PUBLIC_IP_URL}"
  VOPA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
vopa_settings(vopa_tests)
vopa_static_executable(vopa_tests)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(GoogleTest)

# Each GoogleTest case is a test of its own, so a failure names its case and a skipped case
# (GTEST_SKIP) shows as skipped: the module gives every case SKIP_REGULAR_EXPRESSION
# "[  SKIPPED ]". The cases are listed when ctest starts (PRE_TEST), never during the build.
if(WIN32)
  # Wine keeps its state in a prefix of the build folder, and must never open an installer dialog.
  set(VOPA_WINE_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
  # The listing runs the program under Wine too, where no test property can set its environment,
  # so the emulator itself carries the environment: every run of a case goes through it as well.
  set_property(TARGET vopa_tests PROPERTY CROSSCOMPILING_EMULATOR
               ${CMAKE_COMMAND} -E env ${VOPA_WINE_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(APPEND VOPA_WINE_ENV "VOPA_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
  # Starting Wine's server and services costs seconds, the cases themselves a fraction of one:
  # one server per prefix stays up from the first Windows test to the last (fixture "wine"),
  # and the cleanup ends it with those of the end-to-end scripts' prefixes.
  get_filename_component(wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  foreach(action start stop)
    add_test(NAME wine_server_${action}
             COMMAND ${CMAKE_COMMAND} -E env ${VOPA_WINE_ENV}
                     ${CMAKE_COMMAND} -DACTION=${action} -DWINESERVER=${wine_dir}/wineserver
                     -DWINE=${CMAKE_CROSSCOMPILING_EMULATOR} -DPREFIX=${CMAKE_BINARY_DIR}/wineprefix
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_server.cmake)
  endforeach()
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 600)
  set(VOPA_WINE_FIXTURE FIXTURES_REQUIRED wine)
  # PathWine and SynLabWine run only inside the Linux build's labs, which start them by name.
  set(VOPA_GTEST_FILTER TEST_FILTER "-PathWine.*:SynLabWine.*")
endif()
# The first run under Wine makes the prefix, which takes a minute or more on a busy machine.
gtest_discover_tests(vopa_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 900 ${VOPA_GTEST_FILTER}
                     PROPERTIES TIMEOUT 300 ${VOPA_WINE_FIXTURE})

# End-to-end scripts: every tests/e2e_*.py, each given the real binary. Every test method is a
# ctest test of its own (ctest NAME FILE.CLASS.METHOD), so a skip shows as skipped: a run of one
# method that skipped ends in unittest's "OK (skipped=1)". The methods of one file share its
# temporary folders (and under Wine its prefix), so they never run at the same time.
file(GLOB e2e_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e_*.py)
foreach(script ${e2e_scripts})
  get_filename_component(file ${script} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  set(env "VOPA_BINARY=$<TARGET_FILE:vopa-network-test>" "PYTHONDONTWRITEBYTECODE=1")
  if(TARGET vopa-fleet)
    list(APPEND env "VOPA_FLEET=$<TARGET_FILE:vopa-fleet>")
  endif()
  if(WIN32)
    list(APPEND env ${VOPA_WINE_ENV})
  endif()
  # Classes at the left margin, their test methods indented by four blanks. A class or method
  # marked @harness.posix_only or @harness.windows_only (among its decorators) exists in that
  # build only.
  file(STRINGS ${script} lines REGEX
       "^(class [A-Za-z0-9_]+\\(|    def test_[A-Za-z0-9_]+\\(|(    )?@harness\\.(posix|windows)_only\\()")
  set(class "")
  set(marked "")
  set(other_build posix)
  if(NOT WIN32)
    set(other_build windows)
  endif()
  foreach(line ${lines})
    if(line MATCHES "^ *@harness\\.(posix|windows)_only")
      set(marked ${CMAKE_MATCH_1})
    elseif(line MATCHES "^class ([A-Za-z0-9_]+)")
      set(class ${CMAKE_MATCH_1})
      set(class_marked ${marked})
      set(marked "")
    elseif(line MATCHES "^    def (test_[A-Za-z0-9_]+)" AND class)
      set(method_marked ${marked})
      set(marked "")
      if(class_marked STREQUAL other_build OR method_marked STREQUAL other_build)
        continue()
      endif()
      set(name ${file}.${class}.${CMAKE_MATCH_1})
      add_test(NAME ${name}
               COMMAND ${Python3_EXECUTABLE} ${script} -v ${class}.${CMAKE_MATCH_1}
               WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200
                           SKIP_REGULAR_EXPRESSION "OK \\(skipped=1\\)"
                           RESOURCE_LOCK ${file} ${VOPA_WINE_FIXTURE})
    endif()
  endforeach()
endforeach()
