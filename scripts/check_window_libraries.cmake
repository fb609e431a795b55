# Checks which programs load the window libraries (GTK, GDK, WebKit, the
# tray indicator): every program of WITHOUT must not name one among the
# shared libraries it needs, and every program of WITH must, which shows that
# the names are read right. A test program that loads them pays for their
# whole tree of libraries at every start of every test.
#   cmake -DREADELF=<readelf> -DWITH=<program>,... -DWITHOUT=<program>,... -P scripts/check_window_libraries.cmake
cmake_minimum_required(VERSION 3.25)

set(window_libraries "^lib(gtk-3|gdk-3|webkit2gtk-|javascriptcoregtk-|ayatana-appindicator)")
set(problems "")
# The lists come joined by commas: a semicolon would split the test's command.
string(REPLACE "," ";" WITH "${WITH}")
string(REPLACE "," ";" WITHOUT "${WITHOUT}")

function(needed_of program out)
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${program}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

foreach(program IN LISTS WITHOUT)
  needed_of(${program} names)
  foreach(name IN LISTS names)
    if(name MATCHES "${window_libraries}")
      get_filename_component(short ${program} NAME)
      list(APPEND problems "${short} loads ${name}")
    endif()
  endforeach()
endforeach()
foreach(program IN LISTS WITH)
  needed_of(${program} names)
  set(found FALSE)
  foreach(name IN LISTS names)
    if(name MATCHES "${window_libraries}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    get_filename_component(short ${program} NAME)
    list(APPEND problems "${short} loads none of the window libraries")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Window libraries where they do not belong:\n  ${text}")
endif()
