# Mask rendering: a 2550x3300 text page (MASK_RENDER_BENCH_PAGE) drawn reduced and at its own size.
orv_add_bench(mask_render_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mask_render_bench.cpp LIBS orv_djvu)
