# Fails when a string literal in the C++ sources under ROOT (the folders given in DIRS, separated
# by ";" or ",") holds "%" followed by "z": the formatting engine refuses that conversion and
# prints it as it is, so a size_t argument must be cast and printed with %u or %llu instead.
#   cmake -DROOT=<dir> -DDIRS=<a,b,...> -P format_z_lint.cmake
set(lint format_z_lint)
include(${CMAKE_CURRENT_LIST_DIR}/lint_sources.cmake)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "%z")
  foreach(line IN LISTS lines)
    # A "%z" after an opening quote with no closing quote between: inside a literal.
    if(line MATCHES "\"([^\"\\\\]|\\\\.)*%z")
      offend("${source}: format literal with %z: ${line}")
    endif()
  endforeach()
endforeach()
finish_lint("literal(s) with %z" "no %z literal")
