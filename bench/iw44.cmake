# IW44 layer encoding rates (MP/s) on page-sized layers, beside c44 on the same page and plan.
orv_add_bench(iw44_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/iw44_bench.cpp LIBS orv_djvu orv_test_support)
