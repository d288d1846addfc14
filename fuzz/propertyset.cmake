# Property-set decoding over arbitrary bytes.
orv_add_fuzzer(propertyset ${CMAKE_CURRENT_SOURCE_DIR}/propertyset_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/propertyset)
