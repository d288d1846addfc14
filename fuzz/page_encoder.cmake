# The page encoder on made-up pages, with the SSE2 or the plain kernels: a lossless bitonal page must come
# back from ddjvu bit for bit, and the seed run also has ddjvu decode every document it writes.
orv_add_fuzzer(page_encoder page_encoder_fuzz.cpp LIBS orv_djvu SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/page_encoder)
if(TEST fuzz_seeds.page_encoder)
  set_tests_properties(fuzz_seeds.page_encoder PROPERTIES ENVIRONMENT PAGE_ENCODER_DDJVU=1)
endif()
