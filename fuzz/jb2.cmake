orv_add_fuzzer(jb2_fgbz jb2_fgbz_fuzz.cpp LIBS orv_djvu SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/jb2_fgbz)
