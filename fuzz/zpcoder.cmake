# ZP decoder over arbitrary bytes, adaptive and context-free bits.
orv_add_fuzzer(zp_decode ${CMAKE_CURRENT_SOURCE_DIR}/zp_decode_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/zp_decode)
