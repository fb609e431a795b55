# Keys that only tests may carry. Every public key the tests sign with lives in
# tests/keys/ ("*.pub": minisign's two-line file; "*.pubkey": one key per line).
# A build without tests (a release) that carries one of them stops here, so a
# test key never ships as a trusted one.
#
# Also runs as a script, for the check that proves the refusal:
#   cmake -DKEY=<key> -DTESTS=OFF -DSOURCE_DIR=<source> -P cmake/release_keys.cmake

function(sw_test_keys out source_dir)
  file(GLOB files "${source_dir}/tests/keys/*.pub" "${source_dir}/tests/keys/*.pubkey")
  set(keys "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^(#|untrusted comment:)")
        continue()
      endif()
      list(APPEND keys "${line}")
    endforeach()
  endforeach()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()

# The key a test build carries: the key line of tests/keys/<file>.
function(sw_test_key out file)
  sw_test_keys(keys "${PROJECT_SOURCE_DIR}")
  file(STRINGS "${PROJECT_SOURCE_DIR}/tests/keys/${file}" lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^(#|untrusted comment:)")
      set(${out} "${line}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "tests/keys/${file} holds no key")
endfunction()

function(sw_check_release_key value setting tests source_dir)
  if(tests OR value STREQUAL "")
    return()
  endif()
  sw_test_keys(keys "${source_dir}")
  foreach(key IN LISTS keys)
    string(FIND "${value}" "${key}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${setting} carries a test key (tests/keys/): a build without tests must carry the maker's own key or none")
    endif()
  endforeach()
endfunction()

function(sw_refuse_test_key_in_release value setting)
  sw_check_release_key("${value}" "${setting}" "${SABLEWICK_TESTS}" "${PROJECT_SOURCE_DIR}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sw_check_release_key("${KEY}" "the key" "${TESTS}" "${SOURCE_DIR}")
endif()
