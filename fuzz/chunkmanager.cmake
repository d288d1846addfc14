# INFO payload reader over arbitrary bytes.
orv_add_fuzzer(page_info ${CMAKE_CURRENT_SOURCE_DIR}/page_info_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/page_info)
