// WMI queries about the system, the computer and its processors, answered from what the machine reports.
#pragma once

#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane {

// One query and its result rows, each property read as text. The query language is a subset of
// WQL:
//   SELECT * | name[, name...] FROM class [WHERE name = literal [AND name = literal]...]
// Keywords, class and property names are matched in any case. A literal is '...' or "..." (a
// backslash escapes \, ' and ") or a decimal number; texts compare ignoring ASCII case, numbers by
// value. The classes are Win32_OperatingSystem, Win32_ComputerSystem and Win32_Processor.
// A query belongs to the thread that uses it: nothing is locked.
class WmiQuery : public Referable {
 public:
  ~WmiQuery() override = default;
  // Moves to the next row; false when there is none (at once for a query without rows, and for
  // ever after the last row).
  virtual bool next() = 0;
  // The named property of the current row as text (numbers in decimal). Before any next, next is
  // called first. A name that was not selected, that the class lacks, or whose value the system
  // does not report reads as "". Without a current row (none left) throws errOperationFailed
  // "No more entry!".
  virtual String getProperty(const String& name) = 0;

  // Parses the query and collects its rows at once. Text outside the subset, an unknown class, or
  // a selected or compared name that the class lacks throws errInitializationFailed
  // "IWbemServices::ExecQuery failed!". No program is run.
  static AutoPtr<WmiQuery> create(const String& query);
  // `text` as a quoted literal ('...' with \ and ' escaped), to compare with outside text in a
  // WHERE without pasting it into the query.
  static String quote(const String& text);
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// Test entry: the query answered from the files below `root` instead of "/" (root/proc/meminfo,
// root/etc/os-release, ...).
Orvane::AutoPtr<Orvane::WmiQuery> createWmiQueryBelow(const Orvane::String& query, const Orvane::String& root);
}  // namespace _Orv_Internal_NS_
