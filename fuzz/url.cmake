# URL splitting, percent-decoding and file: URL paths over outside text.
orv_add_fuzzer(url ${CMAKE_CURRENT_SOURCE_DIR}/url_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/url)
