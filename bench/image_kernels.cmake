# Image kernels: packing, erosion, subsampling and resampling on a 2550x3300 page.
orv_add_bench(image_kernels_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_kernels_bench.cpp LIBS orv_djvu)
