# Keeps one Wine server per prefix alive for a whole test run, so each test's program finds Wine's
# services already started instead of waiting seconds for them. ctest runs it as the fixture's
# setup and cleanup test:
#   cmake -DACTION=start -DWINESERVER=... -DWINE=... -DPREFIX=... -P wine_server.cmake
#   cmake -DACTION=stop  -DWINESERVER=... -DPREFIX=... -P wine_server.cmake
# with Wine's environment (WINEDEBUG, WINEDLLOVERRIDES) set by the caller.
# start: ends whatever server the prefix still has (the listing of the cases leaves one lingering,
#        a broken earlier run may leave more) and starts one that stays up. It stays up for a
#        bounded time after its last program ended, so a run that never reaches its cleanup
#        leaves nothing running for long. Then one program starts Wine's services here: they
#        stay with the server and keep the output of the program that started them open, so
#        had a test started them, ctest would wait for its output until the time-out.
# stop:  ends the servers of the prefix and of the end-to-end scripts' prefixes beside it
#        (PREFIX-e2e_*), with their programs.
set(linger 600)  # seconds a server waits for the next program
foreach(var ACTION WINESERVER PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "wine_server.cmake needs -D${var}=...")
  endif()
endforeach()

# Files, not pipes: what stays up keeps its output open, and a pipe would never end.
function(run prefix timeout)
  set(ENV{WINEPREFIX} ${prefix})
  execute_process(COMMAND ${ARGN} TIMEOUT ${timeout} RESULT_VARIABLE status
                  OUTPUT_FILE /dev/null ERROR_FILE /dev/null INPUT_FILE /dev/null)
  set(status ${status} PARENT_SCOPE)
endfunction()

function(wineserver prefix)
  run(${prefix} 120 ${WINESERVER} ${ARGN})
  set(status ${status} PARENT_SCOPE)
endfunction()

if(ACTION STREQUAL "start")
  file(MAKE_DIRECTORY ${PREFIX})
  wineserver(${PREFIX} -k)
  wineserver(${PREFIX} -w)
  wineserver(${PREFIX} -p${linger})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the Wine server for ${PREFIX} did not start: ${status}")
  endif()
  # A new prefix is made here first, which takes a minute or more on a busy machine.
  run(${PREFIX} 900 ${WINE} cmd.exe /c exit)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Wine's services did not start in ${PREFIX}: ${status}")
  endif()
  message(STATUS "Wine server kept for ${PREFIX}")
elseif(ACTION STREQUAL "stop")
  file(GLOB prefixes LIST_DIRECTORIES true ${PREFIX} ${PREFIX}-e2e_*)
  foreach(prefix ${prefixes})
    if(IS_DIRECTORY ${prefix})
      wineserver(${prefix} -k)  # 1 when no server runs there: nothing to end
      message(STATUS "Wine server ended for ${prefix}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "wine_server.cmake: ACTION is start or stop, not ${ACTION}")
endif()
