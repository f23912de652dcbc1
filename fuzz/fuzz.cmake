# libFuzzer harnesses, one per parser or decoder. Each is also a test (label "fuzz") that runs it
# for a few seconds over its seed corpus in fuzz/corpus/NAME, so an input that once broke a
# parser breaks the build's tests again. New inputs go to the build tree, never into the sources.
set(VOPA_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz test runs")
set(vopa_fuzzers
  analysis vopa_analysis
  capture_file vopa_analysis
  capture_page vopa_report
  descriptor vopa_server
  digest vopa_netenv
  fleet vopa_fleet
  gzip vopa_platform
  http vopa_platform
  pcap vopa_capture
  reader vopa_analysis
  text vopa_platform)
while(vopa_fuzzers)
  list(POP_FRONT vopa_fuzzers name library)
  add_executable(${name}_fuzz ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  target_link_libraries(${name}_fuzz PRIVATE ${library})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  vopa_settings(${name}_fuzz)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  set(found ${CMAKE_BINARY_DIR}/fuzz-found/${name})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME fuzz_${name}
           COMMAND ${name}_fuzz -max_total_time=${VOPA_FUZZ_SECONDS} -runs=1000000 -timeout=10
                   -print_final_stats=1 -artifact_prefix=${found}-
                   ${found} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endwhile()
