# The cipher stream's reader over outside bytes, with a round trip through the writer.
orv_add_fuzzer(cipher_stream cipher_stream_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/cipher_stream)
