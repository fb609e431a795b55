# Checks the libraries' layering as the build describes it (LAYERS, written
# when the build is configured): every module under src/ belongs to exactly one
# library, the libraries call each other without a cycle, no file includes
# a header of a library that its own library does not reach through its
# dependencies, and the folders keep their order: no include runs from a folder
# up to one above it, save the few named below with their reasons.
#   cmake -DLAYERS=<build>/layers.cmake -DSOURCE_DIR=<repo> -P scripts/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${LAYERS})

set(problems "")

# Which library owns each module ("folder/name").
foreach(lib IN LISTS sw_layer_libraries)
  foreach(module IN LISTS sw_layer_${lib}_modules)
    if(DEFINED owner_${module})
      list(APPEND problems "${module} is in both ${owner_${module}} and ${lib}")
    endif()
    set(owner_${module} ${lib})
  endforeach()
  foreach(dep IN LISTS sw_layer_${lib}_depends)
    if(NOT dep IN_LIST sw_layer_libraries)
      list(APPEND problems "${lib} depends on ${dep}, which is not a library of src/")
    endif()
  endforeach()
endforeach()

file(GLOB files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*/*.h ${SOURCE_DIR}/src/*/*.cpp)
foreach(file IN LISTS files)
  string(REGEX REPLACE "\\.(h|cpp)$" "" module "${file}")
  if(NOT DEFINED owner_${module})
    list(APPEND problems "src/${file} belongs to no library")
  endif()
endforeach()

# The libraries in an order where each comes after all it depends on, with
# what each reaches. Libraries left over when none can be placed lie on or
# above a cycle.
set(left ${sw_layer_libraries})
while(left)
  set(progress FALSE)
  foreach(lib IN LISTS left)
    set(ready TRUE)
    set(all "")
    foreach(dep IN LISTS sw_layer_${lib}_depends)
      if(dep IN_LIST left)
        set(ready FALSE)
        break()
      endif()
      list(APPEND all ${dep} ${reach_${dep}})
    endforeach()
    if(ready)
      list(REMOVE_DUPLICATES all)
      set(reach_${lib} ${all})
      list(REMOVE_ITEM left ${lib})
      set(progress TRUE)
    endif()
  endforeach()
  if(NOT progress)
    foreach(lib IN LISTS left)
      set(within "")
      foreach(dep IN LISTS sw_layer_${lib}_depends)
        if(dep IN_LIST left)
          list(APPEND within ${dep})
        endif()
      endforeach()
      list(JOIN within ", " within)
      list(APPEND problems "no layer for ${lib} (a cycle on or below it): it depends on ${within}")
    endforeach()
    break()
  endif()
endwhile()

# Until the cycle is gone, what each library reaches is unknown.
if(left)
  set(files "")
endif()
foreach(file IN LISTS files)
  string(REGEX REPLACE "\\.(h|cpp)$" "" module "${file}")
  if(NOT DEFINED owner_${module})
    continue()
  endif()
  set(lib ${owner_${module}})
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^#include \"[a-z_0-9]+/[a-z_0-9]+\\.h\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z_0-9]+/[a-z_0-9]+)\\.h\".*" "\\1" used "${line}")
    if(NOT DEFINED owner_${used})
      continue()
    endif()
    set(other ${owner_${used}})
    if(NOT other STREQUAL lib AND NOT other IN_LIST reach_${lib})
      list(APPEND problems "src/${file} (${lib}) includes ${used}.h of ${other}, which ${lib} does not depend on")
    endif()
  endforeach()
endforeach()

# The folders, bottom first. The base (common to wallet) includes no feature
# folder but for the few lines named below; app/ on top wires the features
# together. Where a lower folder must
# ask a higher one, it declares the question and app/ registers the answer.
set(folder_order common shell host node wallet desktop shop assets backup community mining assistant
  lan update market server wallet_link pairing app)

# The include lines that still run up against that order: "<file> -> <header>"
# and the reason it stays. Any other upward include fails the check.
set(upward_includes
  # The base folders.
  "host/health.cpp -> node/services.h" "the node agent is installed only for the node program the node's locator finds, and the order report asks the IPFS API"
  "host/health.cpp -> node/vezav.h" "the order and money reports ask the node, beside the node agent they come with"
  "host/health.cpp -> shop/devfee.h" "the money report shows the developer-fee share beside the wallet"
  "host/mode.cpp -> node/services.h" "choosing wallet-only stops the IPFS daemon"
  "host/mode.cpp -> shop/shop.h" "a saved shop name, asset or menu means the shop mode before any is chosen"
  # The feature folders.
  "desktop/app_lock_commands.cpp -> backup/lockbox.h" "the unlock checks the backup pass phrase, whose key the backup folder keeps"
  "shop/shopseal.cpp -> pairing/proto.h" "the staff phones' sealed envelope is the pairing protocol's, read by the phone server below pairing"
)

foreach(folder IN LISTS folder_order)
  list(FIND folder_order ${folder} rank_${folder})
endforeach()
set(arrows_seen "")
file(GLOB all_files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*/*.h ${SOURCE_DIR}/src/*/*.cpp)
foreach(file IN LISTS all_files)
  string(REGEX REPLACE "/.*" "" folder "${file}")
  if(NOT DEFINED rank_${folder})
    list(APPEND problems "src/${folder}/ has no place in the folders' order (scripts/check_layers.cmake)")
    set(rank_${folder} -1)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^#include \"[a-z_0-9]+/[a-z_0-9]+\\.h\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"(([a-z_0-9]+)/[a-z_0-9]+\\.h)\".*" "\\1" header "${line}")
    string(REGEX REPLACE "/.*" "" above "${header}")
    if(NOT DEFINED rank_${above} OR NOT rank_${above} GREATER rank_${folder})
      continue()
    endif()
    set(arrow "${file} -> ${header}")
    list(APPEND arrows_seen "${arrow}")
    list(FIND upward_includes "${arrow}" at)
    if(at EQUAL -1)
      list(APPEND problems "src/${file} includes ${header}, from ${folder}/ up to ${above}/ against the folders' order")
    endif()
  endforeach()
endforeach()
# An allowed arrow that is gone is worth dropping from the list.
list(LENGTH upward_includes allowed_length)
if(allowed_length GREATER 0)
  math(EXPR last "${allowed_length} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET upward_includes ${i} arrow)
    if(NOT arrow IN_LIST arrows_seen)
      message(STATUS "No longer in the tree, drop it from the allowed upward includes: ${arrow}")
    endif()
  endforeach()
endif()

# The README's layout section draws the folders in this same order, bottom
# first, so that the picture a reader is given is the one this check holds.
if(DEFINED README)
  file(READ ${README} readme)
  string(FIND "${readme}" "\n## Layout\n" layout_at)
  if(layout_at EQUAL -1)
    list(APPEND problems "${README} has no layout section")
  else()
    string(SUBSTRING "${readme}" ${layout_at} -1 layout)
    string(SUBSTRING "${layout}" 1 -1 layout)
    string(FIND "${layout}" "\n## " next_at)
    if(NOT next_at EQUAL -1)
      string(SUBSTRING "${layout}" 0 ${next_at} layout)
    endif()
    string(REGEX MATCHALL "\nsrc/[a-z_0-9]+/" drawn "${layout}")
    list(TRANSFORM drawn REPLACE "\nsrc/([a-z_0-9]+)/" "\\1")
    if(NOT drawn STREQUAL folder_order)
      list(JOIN drawn " " drawn_text)
      list(JOIN folder_order " " order_text)
      list(APPEND problems "${README}'s layout section draws the folders as \"${drawn_text}\", "
        "not in the folders' order \"${order_text}\"")
    endif()
  endif()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The library layering does not hold:\n  ${text}")
endif()
list(LENGTH sw_layer_libraries count)
list(LENGTH arrows_seen upward)
message(STATUS "${count} libraries in layers; every include stays within its library's dependencies; "
  "${upward} named includes run up against the folders' order")
