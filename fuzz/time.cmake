# HTTP date reader (Last-Modified and expiry texts from servers).
orv_add_fuzzer(parse_date parse_date_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/parse_date)
