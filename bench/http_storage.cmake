# Cached remote storage: MB/s and requests of 64 MiB read from nginx on loopback, beside libcurl's
# own download of the same file.
pkg_check_modules(BENCH_LIBCURL REQUIRED IMPORTED_TARGET libcurl)
orv_add_bench(http_storage_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_storage_bench.cpp LIBS orv_baselib
              orv_test_support PkgConfig::BENCH_LIBCURL)
