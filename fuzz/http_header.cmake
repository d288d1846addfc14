# Header lines of HTTP answers and the realm of authentication challenges.
orv_add_fuzzer(http_header ${CMAKE_CURRENT_SOURCE_DIR}/http_header_fuzz.cpp LIBS orv_baselib
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/http_header)
