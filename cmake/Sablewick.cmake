# Shared build settings: warnings, sanitizers and the per-folder library helper.

# mold links the large sanitizer test programs several times faster than the
# default linker; the build falls back to the default where it is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold SABLEWICK_HAS_MOLD)
if(SABLEWICK_HAS_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Compile and link jobs run in pools whose sizes scripts/test sets from the
# machine's free memory: a sanitized unit takes up to about 2 GB, so the
# default job count (one per core) can run a machine with little memory per
# core out of it. Unset, Ninja's own job count holds.
set(SABLEWICK_COMPILE_JOBS "" CACHE STRING "Compile jobs at once (empty: no limit of our own)")
set(SABLEWICK_LINK_JOBS "" CACHE STRING "Link jobs at once (empty: no limit of our own)")
if(SABLEWICK_COMPILE_JOBS)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS sw_compile=${SABLEWICK_COMPILE_JOBS})
  set(CMAKE_JOB_POOL_COMPILE sw_compile)
  set(CMAKE_JOB_POOL_PRECOMPILE_HEADER sw_compile)
endif()
if(SABLEWICK_LINK_JOBS)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS sw_link=${SABLEWICK_LINK_JOBS})
  set(CMAKE_JOB_POOL_LINK sw_link)
endif()

# The sanitized test build links its programs position-dependent: a
# position-independent program with the sanitizers' data carries millions of
# run-time relocations (hundreds of megabytes), which every start of every test
# process paid for. Release builds stay position-independent.
if(SABLEWICK_SANITIZE)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

add_library(sw_options INTERFACE)
target_compile_options(sw_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  -Wmissing-declarations -Wredundant-decls)
# Every file is compiled for threads, whether or not a package it uses asks for
# it, so that the shared precompiled headers fit every target.
target_compile_options(sw_options INTERFACE -pthread)
if(SABLEWICK_WERROR)
  target_compile_options(sw_options INTERFACE -Werror)
endif()
# Asio's and Beast's non-template code is compiled once, in sw_boost, rather
# than inline in each of the many files that include them; every target that
# takes these settings links it. The settings must be the same in every file.
set(SABLEWICK_BOOST_DEFINITIONS BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
target_compile_definitions(sw_options INTERFACE ${SABLEWICK_BOOST_DEFINITIONS})
# The sanitizers instrument the program's own code: the libraries of src/ and
# the program. Tests, test doubles and the stand-in node are built plain (they
# still link the sanitizer runtimes, which watch every allocation): instrumenting
# them doubled their compile time and slowed the suite, and found nothing the
# instrumented code under test does not show.
add_library(sw_sanitize INTERFACE)
# A failed check of the undefined-behaviour sanitizer stops the process with a
# trap at the check itself instead of calling the sanitizer's runtime with a
# description of the check. Every check stays, and stops the test at its first
# fault as before; the report is AddressSanitizer's ("ILL", with handle_sigill
# as scripts/test sets it) and its stack's top frame is the file and line of
# the check, without the sentence naming the kind of check. Described, every
# check carried a record in the writable data, each a global AddressSanitizer
# then guarded with its own: about 150 MB in every test program, registered at
# each start and scanned by the leak check at each exit (about a third of a
# test process's start and end), and an eighth of the libraries' compiling.
# OFF brings the sentences back.
option(SABLEWICK_UBSAN_TRAP "Stop at a failed undefined-behaviour check with a trap, undescribed" ON)
if(SABLEWICK_SANITIZE)
  # No vptr check: the standard library's inline code is shared with system
  # C++ libraries (WebKit's JavaScriptCore), whose objects carry type data the
  # check does not recognise, so it stops the program on sound code.
  target_compile_options(sw_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(SABLEWICK_UBSAN_TRAP)
    target_compile_options(sw_sanitize INTERFACE -fsanitize-undefined-trap-on-error)
  endif()
  target_link_options(sw_options INTERFACE -fsanitize=address,undefined)
endif()

add_library(sw_boost STATIC ${PROJECT_SOURCE_DIR}/src/boost.cpp)
target_compile_definitions(sw_boost PRIVATE ${SABLEWICK_BOOST_DEFINITIONS})
target_link_libraries(sw_boost PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads
  PRIVATE sw_sanitize)
target_link_libraries(sw_options INTERFACE sw_boost)

# The precompiled JSON header the libraries share (see sw_library): compiled
# once, with the libraries' own settings, instead of once per library. GCC
# refuses a precompiled header built with other settings, and -Winvalid-pch
# (which CMake passes) makes that an error under SABLEWICK_WERROR. It is
# common/json.h, which also tells every file that nlohmann's classes for Json
# are compiled once, in common/json.cpp.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/pch_json.cpp CONTENT "// The shared precompiled JSON header's own unit.\n")
add_library(sw_pch_json STATIC ${PROJECT_BINARY_DIR}/generated/pch_json.cpp)
target_include_directories(sw_pch_json PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sw_pch_json PRIVATE sw_options sw_sanitize)
target_precompile_headers(sw_pch_json PRIVATE ${PROJECT_SOURCE_DIR}/src/common/json.h)
if(SABLEWICK_UNITY)
  target_compile_options(sw_pch_json PRIVATE -Wno-subobject-linkage)
endif()

# Unity builds: a library's or test program's files are compiled a few at a
# time as one translation unit, so the Asio, Beast and JSON templates they share
# are instantiated and compiled once per batch instead of once per file. Types
# of a file's unnamed namespace then sit in a "header" of the batch, which GCC's
# subobject-linkage warning flags although nothing leaves the batch.
# Most of a batch's compile time goes to generating the template code its files
# share, so larger batches cost far less in all: three batches of six files of
# src/assets took 1.8 times as long as the same files in one. A target whose
# files define the same names in their unnamed namespaces keeps fixed batches
# that keep those files apart (BATCH).
option(SABLEWICK_UNITY "Compile each library and test program in batches of files" ON)
# Most targets then compile as one unit: on a machine with two cores, where
# the build's total processor time is its length, one unit of a test program's
# fifty files cost two thirds of its four batches of sixteen, at about 3.4 GB.
set(SABLEWICK_UNITY_BATCH_SIZE 64 CACHE STRING "Files per unity batch")
function(sw_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  set(batch ${SABLEWICK_UNITY_BATCH_SIZE})
  if(ARG_BATCH AND ARG_BATCH LESS_EQUAL batch)
    # Batches of exactly this size: the files that share a batch are then
    # those its CMakeLists.txt was checked with.
    set(batch ${ARG_BATCH})
  else()
    # As many batches as that size needs, of equal sizes, so that no one large
    # batch is left to compile alone at the end.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(batch GREATER 0 AND count GREATER batch)
      math(EXPR batches "(${count} + ${batch} - 1) / ${batch}")
      math(EXPR batch "(${count} + ${batches} - 1) / ${batches}")
    endif()
  endif()
  if(SABLEWICK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# sw_library(<folder> [ROLE <role>] [MODULES <module>...] [DEPENDS <library>...]
#            [LIBS <target>...] [PCH <header>...] [BATCH <files>])
# A static library of src/<folder>, named sw_<folder>, or sw_<folder>_<role>
# when the folder is split by role: made of the named modules (<module>.h and
# <module>.cpp), or of every module of the folder when none are named (less
# those a library of the folder declared before it names). DEPENDS names the libraries it calls,
# without the sw_ prefix. The libraries form layers, each calling only those
# below it, so they link in one pass; the library_layers test checks that
# against the includes. PCH names heavy library headers most of the library's
# files include. BATCH fixes the files per unity batch (see sw_unity).
function(sw_library folder)
  cmake_parse_arguments(ARG "" "ROLE;BATCH" "MODULES;DEPENDS;LIBS;PCH" ${ARGN})
  set(name ${folder})
  if(ARG_ROLE)
    set(name ${folder}_${ARG_ROLE})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/src/${folder})
  set(modules ${ARG_MODULES})
  if(NOT modules)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h ${dir}/*.cpp)
    foreach(file IN LISTS files)
      string(REGEX REPLACE "\\.(h|cpp)$" "" module "${file}")
      list(APPEND modules ${module})
    endforeach()
    list(REMOVE_DUPLICATES modules)
    # Modules a library of the same folder declared earlier already owns.
    get_property(claimed GLOBAL PROPERTY SW_CLAIMED_${folder})
    if(claimed)
      list(REMOVE_ITEM modules ${claimed})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY SW_CLAIMED_${folder} ${modules})
  set(sources "")
  foreach(module IN LISTS modules)
    if(EXISTS ${dir}/${module}.cpp)
      list(APPEND sources ${dir}/${module}.cpp)
    elseif(NOT EXISTS ${dir}/${module}.h)
      message(FATAL_ERROR "sw_library(${name}): src/${folder} has no module ${module}")
    endif()
  endforeach()

  # What the layering check reads (see sw_write_layers).
  list(TRANSFORM modules PREPEND ${folder}/)
  set_property(GLOBAL APPEND PROPERTY SW_LAYER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY SW_LAYER_${name}_MODULES ${modules})
  set_property(GLOBAL PROPERTY SW_LAYER_${name}_DEPENDS ${ARG_DEPENDS})

  if(NOT sources)
    # Headers only so far.
    add_library(sw_${name} INTERFACE)
    target_include_directories(sw_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sw_${name} INTERFACE sw_options ${ARG_LIBS})
    foreach(dep IN LISTS ARG_DEPENDS)
      target_link_libraries(sw_${name} INTERFACE sw_${dep})
    endforeach()
    return()
  endif()
  add_library(sw_${name} STATIC ${sources})
  target_include_directories(sw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(sw_${name} PUBLIC sw_options ${ARG_LIBS})
  target_link_libraries(sw_${name} PRIVATE sw_sanitize)
  sw_unity(sw_${name} BATCH ${ARG_BATCH})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(sw_${name} PUBLIC sw_${dep})
  endforeach()
  # PCH <nlohmann/json.hpp> stands for common/json.h, the program's way in to
  # nlohmann's library.
  list(TRANSFORM ARG_PCH REPLACE "^<nlohmann/json\\.hpp>$" "${PROJECT_SOURCE_DIR}/src/common/json.h")
  if(NOT ARG_PCH OR ARG_PCH STREQUAL "${PROJECT_SOURCE_DIR}/src/common/json.h")
    # One precompiled JSON header serves every library that asks only for it,
    # and those that name none: nearly every file reads or writes JSON, and
    # loading the header costs a unit far less than parsing it.
    target_precompile_headers(sw_${name} REUSE_FROM sw_pch_json)
  else()
    target_precompile_headers(sw_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# Writes every library's modules and dependencies to <file>, for
# scripts/check_layers.cmake. Called once all libraries are declared.
function(sw_write_layers file)
  get_property(libraries GLOBAL PROPERTY SW_LAYER_LIBRARIES)
  set(text "set(sw_layer_libraries ${libraries})\n")
  foreach(lib IN LISTS libraries)
    foreach(what MODULES DEPENDS)
      get_property(value GLOBAL PROPERTY SW_LAYER_${lib}_${what})
      string(TOLOWER ${what} key)
      string(APPEND text "set(sw_layer_${lib}_${key} ${value})\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

# sw_tests(<folder> [LIBS <target>...] [BATCH <files>] [APART <suite>...] [EXCEPT <file>...])
# One GoogleTest binary per tests/<folder>, of the folder's files less those
# named by EXCEPT (test code a library of the folder compiles once for several
# programs). Suites whose name ends in
# "Integration" are labelled integration (they start processes or servers);
# "Window" and "Browser" suites get those labels; the rest are unit tests.
# What CTest starts first on a fresh build, before it has timed anything: the
# slow kinds, so that no long test is left to run alone at the end (on two
# cores that tail was minutes). Once a run has timed the tests, CTest orders
# them by those times instead.
set(SW_COST_unit 1)
set(SW_COST_integration 30)
set(SW_COST_window 40)
set(SW_COST_browser 20)
function(sw_tests folder)
  cmake_parse_arguments(ARG "" "BATCH" "LIBS;APART;EXCEPT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM ARG_EXCEPT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(ARG_EXCEPT)
    list(REMOVE_ITEM sources ${ARG_EXCEPT})
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE sw_options ${ARG_LIBS}
    sw_testing sw_testing_suite_setup GTest::gtest GTest::gmock GTest::gtest_main)
  # One precompiled header for every test program (tests/support/CMakeLists.txt).
  target_precompile_headers(${folder}_tests REUSE_FROM sw_pch_tests)
  sw_unity(${folder}_tests BATCH ${ARG_BATCH})
  # Each test runs under the reaper, which ends what the test left running.
  set_target_properties(${folder}_tests PROPERTIES CROSSCOMPILING_EMULATOR ${SW_TEST_REAPER})
  add_dependencies(${folder}_tests test-reaper)
  set(filter_unit "-*Integration.*:*Integration/*:*Window.*:*Window/*:*Browser.*:*Browser/*")
  set(filter_integration "*Integration.*:*Integration/*")
  # Integration suites named APART run one process per test: their tests
  # share process-wide state that one test's end does not wholly settle.
  set(filter_apart "")
  foreach(suite IN LISTS ARG_APART)
    if(filter_apart)
      string(APPEND filter_apart ":")
    endif()
    string(APPEND filter_apart "${suite}.*")
  endforeach()
  if(filter_apart)
    string(APPEND filter_integration "-${filter_apart}")
  endif()
  set(filter_window "*Window.*:*Window/*")
  set(filter_browser "*Browser.*:*Browser/*")
  # A program whose files ask the oracles (tests/support/oracle.h) has every
  # test require the run's oracle host (tests/CMakeLists.txt), so that `ctest
  # -R` on any of them starts and stops it too. Read when CMake runs: a program
  # that starts asking only later falls back to a node per question until then.
  set(fixtures "")
  file(GLOB scanned CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(file IN LISTS scanned)
    file(STRINGS ${file} asks REGEX "oracle::|support/(nostr_)?oracle\\.h" LIMIT_COUNT 1)
    if(asks)
      set(fixtures ${SW_ORACLE_FIXTURE})
      break()
    endif()
  endforeach()
  set(fixture_properties "")
  if(fixtures)
    set(fixture_properties FIXTURES_REQUIRED ${fixtures})
  endif()
  set(test_env "SABLEWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR};SABLEWICK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # Unit and integration tests: whole suites per ctest test (cmake/suite_tests.cmake
  # says why). An integration test starts its own servers and processes on
  # ports and folders of its own, and the reaper ends what a suite left behind.
  # One suite a process: several suites' tests fork without exec (the crash
  # tests), and in a process that earlier suites left with threads running, a
  # forked child can wait for ever on an allocator lock another thread held.
  set(SW_BATCH_unit 1)
  set(SW_BATCH_integration 1)
  foreach(kind IN ITEMS unit integration)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${folder}_${kind}_suites.cmake")
    # The kept list is read again when the filter changes, not only the program.
    string(MD5 filter_hash "${filter_${kind}}")
    string(SUBSTRING "${filter_hash}" 0 8 filter_hash)
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(SW_BIN \"$<TARGET_FILE:${folder}_tests>\")
set(SW_REAPER \"${SW_TEST_REAPER}\")
set(SW_FILTER \"${filter_${kind}}\")
set(SW_LABEL ${kind})
set(SW_COST ${SW_COST_${kind}})
set(SW_BATCH ${SW_BATCH_${kind}})
set(SW_ENV \"${test_env}\")
set(SW_FIXTURES \"${fixtures}\")
set(SW_CACHE \"${CMAKE_CURRENT_BINARY_DIR}/${folder}_${kind}_suites_${filter_hash}.txt\")
include(\"${PROJECT_SOURCE_DIR}/cmake/suite_tests.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  endforeach()
  # Windows and browsers take long enough that one process each costs little
  # and keeps them apart.
  set(apart_kinds window browser)
  if(filter_apart)
    list(APPEND apart_kinds apart)
  endif()
  foreach(kind IN LISTS apart_kinds)
    set(label ${kind})
    if(kind STREQUAL "apart")
      set(label integration)
    endif()
    gtest_discover_tests(${folder}_tests
      TEST_FILTER "${filter_${kind}}"
      DISCOVERY_MODE PRE_TEST
      # A test's name is its GoogleTest name, never the value of its parameter:
      # CMake would otherwise keep GoogleTest's byte dump of a parameter it
      # cannot print (pointers among it) in the names of the named cases, so
      # the names and CTest's time data changed from build to build.
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60
      # No ENVIRONMENT: CMake 3.25 flattens a list among these properties, so
      # only the first variable would arrive, and the test programs take both
      # folders from compiled-in paths anyway.
      PROPERTIES LABELS "${label}" COST ${SW_COST_${label}} ${fixture_properties})
  endforeach()
endfunction()

# sw_test_child(<name> FOR <folder> SOURCES <file>... [LIBS <target>...])
# A program a test of tests/<folder> starts again and again, such as one send
# of a crash test that kills it at every call: a small program that links only
# the code under test starts in a fraction of the time the whole test program
# takes. It is written beside the folder's test program, where the test finds
# it, and is built before the tests run. Its own files are test code, built
# plain with the test programs' precompiled header (see sw_tests); the
# libraries under test it links carry the sanitizers.
function(sw_test_child name)
  cmake_parse_arguments(ARG "" "FOR" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE sw_options ${ARG_LIBS} GTest::gtest)
  target_precompile_headers(${name} REUSE_FROM sw_pch_tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/${ARG_FOR})
  # Needed to run the tests only.
  set_property(TARGET ${ARG_FOR}_tests APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${name}>)
endfunction()
