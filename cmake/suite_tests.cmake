# Run by ctest before it runs anything (see sw_tests): lists the unit or the
# integration tests of one test program and registers one ctest test per
# suite, so that a suite's tests share one process. Each sanitizer-built test process costs over a
# second to start and to check for leaks at exit, which outweighed the tests
# themselves. The list is kept beside the program and read again only when
# the program is newer.
#
# Inputs: SW_BIN (the test program), SW_REAPER (what runs it), SW_FILTER (GoogleTest filter of the
# kind), SW_LABEL, SW_ENV (ENVIRONMENT property), SW_COST (COST property), SW_CACHE (the kept list).
if(NOT EXISTS "${SW_BIN}")
  return()
endif()
if(NOT EXISTS "${SW_CACHE}" OR "${SW_BIN}" IS_NEWER_THAN "${SW_CACHE}")
  execute_process(COMMAND "${SW_BIN}" --gtest_list_tests "--gtest_filter=${SW_FILTER}"
    OUTPUT_VARIABLE listed RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    add_test("${SW_LABEL}_listing_failed_${SW_BIN}" "${SW_BIN}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  foreach(line IN LISTS lines)
    # A suite line starts in the first column and ends its name with ".";
    # typed and parameterised suites add "  # ..." after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  file(WRITE "${SW_CACHE}.tmp" "${suites}")
  file(RENAME "${SW_CACHE}.tmp" "${SW_CACHE}")
endif()
file(READ "${SW_CACHE}" suites)
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  add_test("${suite}" "${SW_REAPER}" "${SW_BIN}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES LABELS "${SW_LABEL}" ENVIRONMENT "${SW_ENV}" COST ${SW_COST})
endforeach()
