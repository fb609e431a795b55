# Run by ctest before it runs anything (see sw_tests): lists the unit or the
# integration tests of one test program and registers ctest tests that each
# run whole suites, so that a suite's tests share one process. Each
# sanitizer-built test process costs a fair part of a second to start and to
# check for leaks at exit, which outweighed most tests themselves. The list is
# kept beside the program and read again only when the program is newer.
#
# Inputs: SW_BIN (the test program), SW_REAPER (what runs it), SW_FILTER (GoogleTest filter of the
# kind), SW_LABEL, SW_ENV (ENVIRONMENT property), SW_COST (COST property), SW_BATCH (suites per
# process), SW_CACHE (the kept list), SW_FIXTURES (FIXTURES_REQUIRED property).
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
# SW_BATCH suites run to a process (one today, see sw_tests): most suites take
# less time than the program takes to start and to check for leaks at its
# exit. A test of several suites is named by them all, so `ctest -R Suite`
# still finds each one.
if(NOT SW_BATCH)
  set(SW_BATCH 1)
endif()
set(batch "")
set(batch_filter "")
set(count 0)
list(FILTER suites EXCLUDE REGEX "^DISABLED_")
list(LENGTH suites total)
set(index 0)
foreach(suite IN LISTS suites)
  math(EXPR index "${index} + 1")
  if(batch)
    string(APPEND batch ",")
    string(APPEND batch_filter ":")
  endif()
  string(APPEND batch "${suite}")
  string(APPEND batch_filter "${suite}.*")
  math(EXPR count "${count} + 1")
  if(count EQUAL SW_BATCH OR index EQUAL total)
    add_test("${batch}" "${SW_REAPER}" "${SW_BIN}" "--gtest_filter=${batch_filter}")
    set_tests_properties("${batch}" PROPERTIES LABELS "${SW_LABEL}" ENVIRONMENT "${SW_ENV}" COST ${SW_COST}
      FIXTURES_REQUIRED "${SW_FIXTURES}")
    set(batch "")
    set(batch_filter "")
    set(count 0)
  endif()
endforeach()
