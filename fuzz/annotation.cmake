# Annotation text tokenizer and print-header readers over arbitrary bytes; what reads must write
# back to text that reads the same.
orv_add_fuzzer(annotation ${CMAKE_CURRENT_SOURCE_DIR}/annotation_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/annotation)
