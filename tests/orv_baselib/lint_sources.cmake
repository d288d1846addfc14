# Shared by the source lints: sets `sources` to the C and C++ files under ROOT in the folders
# given in DIRS (separated by ";" or ","), and fails the lint named `lint` when there are none.
# `offend` reports one offence, `finish_lint` ends the lint with its count.
if(NOT ROOT OR NOT DIRS)
  message(FATAL_ERROR "${lint}: ROOT and DIRS are required")
endif()
string(REPLACE "," ";" dirs "${DIRS}")
set(sources)
foreach(dir IN LISTS dirs)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.cc" "${ROOT}/${dir}/*.c" "${ROOT}/${dir}/*.h"
       "${ROOT}/${dir}/*.hpp")
  list(APPEND sources ${found})
endforeach()
if(NOT sources)
  message(FATAL_ERROR "${lint}: no sources under ${ROOT} (${DIRS})")
endif()

# Reports one offence and counts it (a function: the text reaches the message as it is).
set(offences 0)
function(offend text)
  message(SEND_ERROR "${text}")
  math(EXPR count "${offences} + 1")
  set(offences ${count} PARENT_SCOPE)
endfunction()

# Fails with "<lint>: <count> <what> in <n> files" when anything offended; else says
# "<lint>: <n> files, <clean>".
macro(finish_lint what clean)
  list(LENGTH sources count)
  if(offences)
    message(FATAL_ERROR "${lint}: ${offences} ${what} in ${count} files")
  endif()
  message(STATUS "${lint}: ${count} files, ${clean}")
endmacro()
