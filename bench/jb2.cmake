# JB2 and JBIG2 encoders: one synthetic 2550x3300 page, and PBM page groups named by JB2_BENCH_PAGES.
orv_add_bench(jb2_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jb2_bench.cpp LIBS orv_djvu)
