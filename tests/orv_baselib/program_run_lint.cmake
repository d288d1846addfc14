# Fails when the C++ sources under ROOT (the folders given in DIRS, separated by ";" or ",") call
# a function that runs a program (popen, system, the exec family, fork, posix_spawn): the base
# library answers from files and system calls only. Text after "//" is not read.
#   cmake -DROOT=<dir> -DDIRS=<a,b,...> -P program_run_lint.cmake
set(lint program_run_lint)
include(${CMAKE_CURRENT_LIST_DIR}/lint_sources.cmake)
set(calls "popen|system|execl|execlp|execle|execv|execvp|execvpe|fexecve|fork|vfork|posix_spawn|posix_spawnp")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "(${calls})[ \t]*\\(")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])(${calls})[ \t]*\\(")
      offend("${source}: runs a program: ${line}")
    endif()
  endforeach()
endforeach()
finish_lint("call(s) that run a program" "no call that runs a program")
