# Refuses a release build whose market list keys include one of the test keys
# (tests/scripts/market_test_keys.json): lists signed with a key whose secret
# is in the repository must never be believed by a shipped program.
# Included at configure time, and run by a test with
#   cmake -DMARKET_KEYS=<json> -DBUILD_TYPE=<type> -DTEST_KEYS_FILE=<file> -P market_keys_check.cmake
function(sablewick_check_market_keys keys build_type test_keys_file)
  if(NOT build_type MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  file(READ "${test_keys_file}" test_keys)
  foreach(group list creator fee)
    string(JSON count ERROR_VARIABLE err LENGTH "${test_keys}" ${group})
    if(err OR count EQUAL 0)
      continue()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      foreach(field keyId publicKey)
        string(JSON value GET "${test_keys}" ${group} ${i} ${field})
        string(FIND "${keys}" "${value}" at)
        if(NOT at EQUAL -1)
          message(FATAL_ERROR "A ${build_type} build may not carry the market test key ${value} (SABLEWICK_MARKET_KEYS); clear it or build Debug.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  sablewick_check_market_keys("${MARKET_KEYS}" "${BUILD_TYPE}" "${TEST_KEYS_FILE}")
endif()
