# NAVM outline reading over arbitrary bytes, as an uncompressed payload and as a BZZ chunk payload.
orv_add_fuzzer(bookmark ${CMAKE_CURRENT_SOURCE_DIR}/bookmark_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/bookmark)
