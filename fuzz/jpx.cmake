# JPEG-2000 option texts over arbitrary bytes.
orv_add_fuzzer(jpx_options ${CMAKE_CURRENT_SOURCE_DIR}/jpx_options_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/jpx_options)
