# Fails when a C++ source under ROOT (the folders given in DIRS, separated by ";" or ",") includes
# a header of a higher layer, or of another folder of its own layer that the layer table of the
# README keeps apart, or a header that it cannot place in a layer; a source outside the table
# fails too, so that a new folder gets its row. Each quoted include is found as
# the compiler finds it: beside the source, then in src/, orv_baselib/include/, orv_baselib/src/ and
# samples/pixfold/.
#   cmake -DROOT=<dir> -DDIRS=<a,b,...> -P include_layers_lint.cmake
cmake_minimum_required(VERSION 3.25)
set(lint include_layers_lint)
include(${CMAKE_CURRENT_LIST_DIR}/../orv_baselib/lint_sources.cmake)

# The layer table, bottom up: "<unit>:<layer>:<path below ROOT, a regular expression>", the first
# match naming a file's unit. Keep it as the README states it.
set(units
    "base library:1:orv_baselib/"
    "ZP:2:src/zpcoder/"
    "BZZ:2:src/blocksortcoder/"
    "property sets:2:src/djv_propertyset"
    "XML reader:2:src/djv_xmlparse"
    "image buffers and kernels:2:src/djv_(imageutils|painter|resample|subsample)"
    "security:3:src/security/"
    "chunk tree:3:src/chunkmanager/"
    "annotations:4:src/annotation/"
    "bookmarks:4:src/bookmark/"
    "canonical names:4:src/canonical/"
    "IW44:5:src/iw44/"
    "JB2:5:src/jb2/"
    "JBIG2:5:src/jbig2/"
    "JPEG-2000:5:src/jpx/"
    "segmenter:6:src/segmenter/"
    "page encoder:6:src/encoder/"
    "profiles:6:src/profile/"
    "mask rendering:6:src/djv_maskscaling"
    "imaging layer:7:samples/pixfold/imaging/"
    "converter:7:samples/pixfold/")
# Units of one layer that may include one another, as "<includer>><included>".
set(allowed
    "BZZ>ZP"
    "chunk tree>security"
    "canonical names>annotations"
    "canonical names>bookmarks"
    "JBIG2>JB2"
    "page encoder>segmenter"
    "profiles>page encoder"
    "converter>imaging layer")
set(search src orv_baselib/include orv_baselib/src samples/pixfold)

# Sets unit and layer to those of the file at `path` (relative to ROOT); both empty when none matches.
function(place path)
  foreach(entry IN LISTS units)
    string(REPLACE ":" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 number)
    list(GET fields 2 pattern)
    if(path MATCHES "^${pattern}")
      set(unit "${name}" PARENT_SCOPE)
      set(layer "${number}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(unit "" PARENT_SCOPE)
  set(layer "" PARENT_SCOPE)
endfunction()

get_filename_component(root "${ROOT}" ABSOLUTE)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH from "${root}" "${source}")
  place("${from}")
  if(NOT unit)
    offend("${source}: in no layer of the table")
    continue()
  endif()
  set(fromUnit "${unit}")
  set(fromLayer "${layer}")
  get_filename_component(here "${source}" DIRECTORY)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    set(found "")
    foreach(dir IN ITEMS "${here}" ${search})
      if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${root}/${dir}")
      endif()
      if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
        get_filename_component(found "${dir}/${name}" ABSOLUTE)
        break()
      endif()
    endforeach()
    if(NOT found)
      offend("${source}: includes \"${name}\", which is in none of the tree's folders")
      continue()
    endif()
    file(RELATIVE_PATH to "${root}" "${found}")
    place("${to}")
    if(NOT unit)
      offend("${source}: includes \"${name}\" (${to}), which is in no layer of the table")
    elseif(unit STREQUAL fromUnit OR layer LESS fromLayer OR "${fromUnit}>${unit}" IN_LIST allowed)
      continue()
    elseif(layer GREATER fromLayer)
      string(CONCAT text "${source}: ${fromUnit} (layer ${fromLayer}) includes \"${name}\" of ${unit} "
                         "(layer ${layer}): a layer may include only the layers below it")
      offend("${text}")
    else()
      string(CONCAT text "${source}: ${fromUnit} includes \"${name}\" of ${unit}, which its layer "
                         "(${layer}) keeps apart from it")
      offend("${text}")
    endif()
  endforeach()
endforeach()
finish_lint("include(s) or file(s) outside the layers" "every include within the layers")
