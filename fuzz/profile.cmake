# Profile and repository XML over arbitrary bytes: what is accepted is written, and reads back to the same.
orv_add_fuzzer(profile ${CMAKE_CURRENT_SOURCE_DIR}/profile_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/profile)
