# What makes the Windows build a release: the executable's resources (manifest and version), a
# stripped Release binary, the ZIP package players get, and the tests that check all three.

set(VOPA_PRODUCT_NAME "vopa-network-test")
set(VOPA_DESCRIPTION_ZH "網路連線測試")
set(VOPA_DESCRIPTION_EN "Network connection test")
set(VOPA_COPYRIGHT "Copyright (C) 2026 the vopa-network-test developers")

enable_language(RC)
set(VOPA_MANIFEST_FILE "${CMAKE_CURRENT_SOURCE_DIR}/packaging/vopa-network-test.manifest")
configure_file(packaging/vopa-network-test.rc.in ${CMAKE_BINARY_DIR}/generated/vopa-network-test.rc
               @ONLY)
target_sources(vopa-network-test PRIVATE ${CMAKE_BINARY_DIR}/generated/vopa-network-test.rc)
# windres does not see the manifest as a dependency of the script.
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/vopa-network-test.rc PROPERTIES
                            OBJECT_DEPENDS ${VOPA_MANIFEST_FILE})
# Players get no symbols; a debugging build keeps them.
target_link_options(vopa-network-test PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

# The package: cpack --config build/windows/CPackConfig.cmake, or the "package" target.
install(TARGETS vopa-network-test RUNTIME DESTINATION .)
install(FILES packaging/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${VOPA_PRODUCT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${VOPA_PRODUCT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VOPA_DESCRIPTION_EN}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# A tool stand-in for the end-to-end tests that writes bytes no batch file can; they find it
# beside the program.
add_executable(vopa_bytes_tool tests/support/bytes_tool_win32.c)
vopa_static_executable(vopa_bytes_tool)

add_test(NAME exe_resources
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/exe_resources.py -v
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_test(NAME release_package
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/release_package.py -v
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set_tests_properties(exe_resources release_package PROPERTIES ENVIRONMENT
  "VOPA_BINARY=$<TARGET_FILE:vopa-network-test>;VOPA_VERSION=${PROJECT_VERSION};VOPA_VERSION_TEXT=${VOPA_VERSION_TEXT};VOPA_BUILD_DIR=${CMAKE_BINARY_DIR};VOPA_CPACK=${CMAKE_CPACK_COMMAND};PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 600)
