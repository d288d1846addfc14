# How soon a stop ends the converter's work (runs build/pixfold: a trickling profile URL, a huge
# page) and an HTTP wait: milliseconds from the stop to the end.
if(TARGET pixfold_cli_support)
  orv_add_bench(stop_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_bench.cpp LIBS pixfold_cli_support orv_test_support orv_baselib)
  add_dependencies(stop_bench pixfold)
endif()
