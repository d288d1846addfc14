# The segmenter on a 2550x3300 page (its quality test's page, rendered with ImageMagick when the bench starts).
orv_add_bench(segmenter_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/segmenter_bench.cpp LIBS orv_djvu orv_test_support)
target_include_directories(segmenter_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/segmenter)
