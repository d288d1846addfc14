// Feeds outside text to WmiQuery as a query over a fixed fake root: it either throws
// errInitializationFailed with the ExecQuery text, or gives rows in which every property name
// reads without throwing, and past the last row getProperty throws errOperationFailed. Anything
// else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_string.h"
#include "orv_wmi.h"

using namespace Orvane;

// Far longer than any query a caller builds; longer inputs are cut, keeping runs fast.
constexpr size_t kMaxInputBytes = 4096;

namespace {

// Every property of the three classes, and names that none has.
const char* const kNames[] = {"Caption", "Version", "CSName", "TotalVisibleMemorySize", "FreePhysicalMemory",
                              "LastBootUpTime", "Name", "Manufacturer", "Model", "NumberOfLogicalProcessors",
                              "TotalPhysicalMemory", "DeviceID", "NumberOfCores", "deviceid", "SerialNumber", ""};

bool hasText(const Exception& e, const char* text) { return std::strstr(e.what(), text) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) size = kMaxInputBytes;
  const String text(Utf8Str(reinterpret_cast<const char*>(data)), static_cast<int32_t>(size));
  AutoPtr<WmiQuery> query;
  try {
    query = _Orv_Internal_NS_::createWmiQueryBelow(text, String(Utf8Str(ORV_WMI_FUZZ_ROOT)));
  } catch (const Exception& e) {
    if (e.getErrorCode() != errInitializationFailed || !hasText(e, "IWbemServices::ExecQuery failed!")) abort();
    return 0;
  }
  try {
    while (query->next()) {
      for (const char* name : kNames) query->getProperty(String(Utf8Str(name)));
    }
  } catch (...) {
    abort();
  }
  try {
    query->getProperty(String(Utf8Str("Name")));
  } catch (const Exception& e) {
    if (e.getErrorCode() == errOperationFailed && hasText(e, "No more entry!")) return 0;
  }
  abort();
}
