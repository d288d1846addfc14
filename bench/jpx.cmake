# JPEG-2000 layer encoding rates (MP/s) on a 300 dpi page and its background layer.
orv_add_bench(jpx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpx_bench.cpp LIBS orv_djvu)
