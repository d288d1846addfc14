// pf-wmi [-r ROOT] QUERY NAME...: runs a WMI query and prints one line per row, the named
// properties joined by tabs. ROOT stands for "/" (a folder holding proc/, sys/, etc/ ...).
#include <cstdio>
#include <cstring>

#include "orv_error.h"
#include "orv_wmi.h"

using namespace Orvane;

int main(int argc, char** argv) {
  int first = 1;
  const char* root = "/";
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    root = argv[2];
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: pf-wmi [-r ROOT] QUERY NAME...\n");
    return 2;
  }
  try {
    AutoPtr<WmiQuery> query = _Orv_Internal_NS_::createWmiQueryBelow(String(argv[first]), String(root));
    while (query->next()) {
      for (int i = first + 1; i < argc; ++i) {
        const String value = query->getProperty(String(argv[i]));
        std::printf("%s%s", i > first + 1 ? "\t" : "", value.c_str());
      }
      std::printf("\n");
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
  return 0;
}
