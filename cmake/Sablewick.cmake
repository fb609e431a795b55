# Shared build settings: warnings, sanitizers and the per-folder library helper.

# mold links the large sanitizer test programs several times faster than the
# default linker; the build falls back to the default where it is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold SABLEWICK_HAS_MOLD)
if(SABLEWICK_HAS_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

add_library(sw_options INTERFACE)
target_compile_options(sw_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  -Wmissing-declarations -Wredundant-decls)
if(SABLEWICK_WERROR)
  target_compile_options(sw_options INTERFACE -Werror)
endif()
target_compile_definitions(sw_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
if(SABLEWICK_SANITIZE)
  # No vptr check: the standard library's inline code is shared with system
  # C++ libraries (WebKit's JavaScriptCore), whose objects carry type data the
  # check does not recognise, so it stops the program on sound code.
  target_compile_options(sw_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(sw_options INTERFACE -fsanitize=address,undefined)
endif()

# sw_library(<folder> [DEPENDS <folder>...] [LIBS <target>...] [PCH <header>...])
# One static library per src/<folder>, from every .cpp in it. PCH names heavy
# library headers most of the folder's files include.
function(sw_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder of headers only so far.
    add_library(sw_${folder} INTERFACE)
    target_include_directories(sw_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sw_${folder} INTERFACE sw_options ${ARG_LIBS})
    foreach(dep IN LISTS ARG_DEPENDS)
      target_link_libraries(sw_${folder} INTERFACE sw_${dep})
    endforeach()
    return()
  endif()
  add_library(sw_${folder} STATIC ${sources})
  # The folders call each other (the shell gathers every folder's commands and
  # they use its runtime), so the static libraries link as a repeated group.
  set_property(TARGET sw_${folder} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  target_include_directories(sw_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(sw_${folder} PUBLIC sw_options ${ARG_LIBS})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(sw_${folder} PUBLIC sw_${dep})
  endforeach()
  if(ARG_PCH)
    target_precompile_headers(sw_${folder} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# sw_tests(<folder> [LIBS <target>...])
# One GoogleTest binary per tests/<folder>. Suites whose name ends in
# "Integration" are labelled integration (they start processes or servers);
# "Window" and "Browser" suites get those labels; the rest are unit tests.
function(sw_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE sw_options ${ARG_LIBS}
    sw_testing GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${folder}_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
  set(kinds unit integration window browser)
  set(filter_unit "-*Integration.*:*Integration/*:*Window.*:*Window/*:*Browser.*:*Browser/*")
  set(filter_integration "*Integration.*:*Integration/*")
  set(filter_window "*Window.*:*Window/*")
  set(filter_browser "*Browser.*:*Browser/*")
  foreach(kind IN LISTS kinds)
    gtest_discover_tests(${folder}_tests
      TEST_FILTER "${filter_${kind}}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${kind}" ENVIRONMENT "SABLEWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR};SABLEWICK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
