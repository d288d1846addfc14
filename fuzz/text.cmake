# Text conversions and the decimal parser over arbitrary bytes.
orv_add_fuzzer(text ${CMAKE_CURRENT_SOURCE_DIR}/text_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/text)
