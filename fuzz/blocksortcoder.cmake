# BZZ decoder over arbitrary bytes; the round trip of what decodes must give the bytes back.
orv_add_fuzzer(bzz_decode ${CMAKE_CURRENT_SOURCE_DIR}/bzz_decode_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/bzz_decode)
