# Fails when a catch block in forms/, core/ or tools/ drops its error without a
# word: an empty body, or one that holds only comments. Such a block calls
# ignoreError (core/ignore.h) with its reason instead.
# cmake -DSOURCE_DIR=<tree> -P no_silent_catch.cmake
set(found "")
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/forms/*.cpp ${SOURCE_DIR}/forms/*.h
  ${SOURCE_DIR}/core/*.cpp ${SOURCE_DIR}/core/*.h
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
if(NOT sources)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}")
endif()
set(space "[ \t\r\n]*")
set(comment "//[^\n]*\n")
foreach(file ${sources})
  file(READ ${file} text)
  string(REGEX MATCH "catch${space}\\([^)]*\\)${space}{(${space}${comment})*${space}}" silent "${text}")
  if(silent)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    string(REPLACE "\n" " " silent "${silent}")
    list(APPEND found "${name}: ${silent}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "catch blocks that drop their error silently:\n  ${lines}")
endif()
list(LENGTH sources count)
message(STATUS "no silent catch block in ${count} files")
