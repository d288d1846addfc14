# Page encoder: one 2550x3300 scan-like page in every mode, and the same page as grey around a halftone.
orv_add_bench(encoder_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/encoder_bench.cpp LIBS orv_djvu)
