// A fixture for the program-run lint: it must be refused (a comment naming system() is not).
#include <cstdio>
inline FILE* listFolder() { return popen("ls", "r"); }
