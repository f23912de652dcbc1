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
foreach(dir platform app server capture netenv summary tests/support)
  vopa_glob(found ${dir} "*_test.cpp")
  list(APPEND test_sources ${found})
endforeach()
vopa_glob(support tests/support "*.cpp")
list(FILTER support EXCLUDE REGEX "_test\\.cpp$")

add_executable(vopa_tests ${test_sources} ${support})
target_include_directories(vopa_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vopa_tests PRIVATE vopa_app ${VOPA_GTEST})
target_compile_definitions(vopa_tests PRIVATE
  VOPA_DESCRIPTOR_URL="${VOPA_DESCRIPTOR_URL}" VOPA_PUBLIC_IP_URL="${VOPA_PUBLIC_IP_URL}")
vopa_settings(vopa_tests)
vopa_static_executable(vopa_tests)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(WIN32)
  # Wine keeps its state in a prefix of the build folder, and must never open an installer dialog.
  set(VOPA_WINE_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "VOPA_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME unit COMMAND vopa_tests)
  set_tests_properties(unit PROPERTIES ENVIRONMENT "${VOPA_WINE_ENV}" TIMEOUT 900)
else()
  add_test(NAME unit COMMAND vopa_tests)
  set_tests_properties(unit PROPERTIES TIMEOUT 900)
endif()

# End-to-end scripts: every tests/e2e_*.py, each given the real binary.
file(GLOB e2e_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e_*.py)
foreach(script ${e2e_scripts})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${script} -v
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(env "VOPA_BINARY=$<TARGET_FILE:vopa-network-test>" "PYTHONDONTWRITEBYTECODE=1")
  if(WIN32)
    list(APPEND env ${VOPA_WINE_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200)
endforeach()
