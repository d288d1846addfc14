// A fixture for the %z lint: it must be refused.
#include <cstdio>
inline void printSize(size_t n) { std::printf("count=%zu\n", n); }
