# zlib inflate stream over arbitrary bytes, checked against zlib's own uncompress.
orv_add_fuzzer(zlib_inflate ${CMAKE_CURRENT_SOURCE_DIR}/zlib_inflate_fuzz.cpp LIBS orv_baselib
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/zlib_inflate)
