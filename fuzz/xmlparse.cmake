# Profile XML over arbitrary bytes; every text the tree holds must come back through escapeXml.
orv_add_fuzzer(xmlparse ${CMAKE_CURRENT_SOURCE_DIR}/xmlparse_fuzz.cpp LIBS orv_djvu
               SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/xmlparse)
