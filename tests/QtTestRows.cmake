# Run by ctest (through TEST_INCLUDE_FILES) before it runs anything: one test
# entry per data row of a Qt Test executable, or per function without rows.
# Set by the caller: si_exe, si_cmake, si_name, si_timeout, si_label;
# si_rpcbind_rows (rows that run in si_netns with a portmapper of their own).
if(NOT EXISTS "${si_exe}")
  # Not built yet: one entry that says so when run.
  add_test("${si_name}" "${si_exe}")
  set_tests_properties("${si_name}" PROPERTIES LABELS ${si_label})
  return()
endif()
execute_process(COMMAND "${si_cmake}" -E env QT_QPA_PLATFORM=offscreen "${si_exe}" -datatags
                OUTPUT_VARIABLE si_rows ERROR_QUIET RESULT_VARIABLE si_result)
if(NOT si_result EQUAL 0 OR si_rows STREQUAL "")
  add_test("${si_name}_rows" "${si_exe}" -datatags)
  set_tests_properties("${si_name}_rows" PROPERTIES LABELS ${si_label})
  return()
endif()
# "Class function" or "Class function tag with blanks", one a line.
string(REPLACE ";" "\\;" si_rows "${si_rows}")
string(REPLACE "\n" ";" si_rows "${si_rows}")
foreach(si_row IN LISTS si_rows)
  if(NOT si_row MATCHES "^[^ ]+ ([^ ]+)( (.*))?$")
    continue()
  endif()
  set(si_arg "${CMAKE_MATCH_1}")
  if(NOT "${CMAKE_MATCH_3}" STREQUAL "")
    set(si_arg "${CMAKE_MATCH_1}:${CMAKE_MATCH_3}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" si_id "${si_arg}")
  if(NOT "${si_rpcbind_rows}" STREQUAL "" AND si_arg MATCHES "${si_rpcbind_rows}")
    add_test("${si_name}_${si_id}" "${si_netns}" --rpcbind "${si_exe}" "${si_arg}")
    set_tests_properties("${si_name}_${si_id}" PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test("${si_name}_${si_id}" "${si_exe}" "${si_arg}")
  endif()
  set_tests_properties("${si_name}_${si_id}" PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${si_timeout}
                      LABELS ${si_label})
endforeach()
