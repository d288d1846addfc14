# Shared by the source lints: sets `sources` to the C and C++ files under ROOT in the folders
# given in DIRS (separated by ";" or ","), and fails the lint named `lint` when there are none.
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
