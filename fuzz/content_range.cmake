# Content-Range values of HTTP range answers, as the cached remote storage reads them.
orv_add_fuzzer(content_range ${CMAKE_CURRENT_SOURCE_DIR}/content_range_fuzz.cpp LIBS orv_baselib
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/content_range)
