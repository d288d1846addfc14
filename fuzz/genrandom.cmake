# Unprotecting arbitrary bytes as a protected text, and protecting them as a text.
orv_add_fuzzer(unprotect_string ${CMAKE_CURRENT_SOURCE_DIR}/unprotect_string_fuzz.cpp LIBS orv_baselib
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/unprotect_string)
