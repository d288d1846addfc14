# Annotation text over arbitrary bytes: the tokenizer, the annotation parser (print headers and map
# areas included) and the renaming of map-area urls; what reads must write back to text that reads
# the same. The bytes are also decoded as an "ANTz" payload.
orv_add_fuzzer(annotation ${CMAKE_CURRENT_SOURCE_DIR}/annotation_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/annotation)
