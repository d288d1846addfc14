# The converter on 10-page 300-dpi books beside cjb2/djvm and c44 (runs build/pixfold).
if(TARGET pixfold)
  orv_add_bench(pixfold_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixfold_bench.cpp LIBS orv_test_support)
  target_compile_definitions(pixfold_bench PRIVATE PIXFOLD_EXE="$<TARGET_FILE:pixfold>"
                             PIXFOLD_MAKE_TEXT_PAGES="${CMAKE_CURRENT_LIST_DIR}/make-text-pages.sh")
  add_dependencies(pixfold_bench pixfold)
endif()
