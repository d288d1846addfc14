# BZZ compression and the ZP coder: MB/s of encode and decode on 1 MiB inputs, pf-bzz beside the
# `bzz` program as a time ratio, Mbit/s of ZP.
orv_add_bench(bzz_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bzz_bench.cpp LIBS bzz_test_support orv_test_support)
target_compile_definitions(bzz_bench PRIVATE ORV_PF_BZZ="$<TARGET_FILE:pf-bzz>")
add_dependencies(bzz_bench pf-bzz)
