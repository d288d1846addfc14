# zlib streams: MB/s of deflate and inflate on a page-sized grey scan and on random bytes.
orv_add_bench(zstream_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zstream_bench.cpp LIBS orv_baselib)
