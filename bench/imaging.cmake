orv_add_bench(imaging_bench SOURCES imaging_bench.cpp LIBS pixfold_imaging)
