# The memory storage's operations and reading strings and values from a stream.
orv_add_fuzzer(memory_storage memory_storage_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/memory_storage)
