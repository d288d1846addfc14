// Component names of multi-page documents: generated include names and the rules checked before
// anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "chunkmanager/component_names.h"

using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;
namespace in = _Orv_Internal_NS_;

namespace {

// Builds the String from a pointer and a byte count, so names containing a NUL keep their full
// length.
String S(const std::string& text) { return String(Utf8Str(text.data()), int32_t(text.size())); }

SimpleArray<String> namesOf(const std::vector<std::string>& names) {
  SimpleArray<String> out;
  for (const std::string& n : names) out.add(S(n));
  return out;
}

TEST(ComponentNames, IncludeNamesCountPerBaseName) {
  // From the sequence: Djbz maps to dict, ANTz and ANTa share anno, SINF maps to sinf, and FGbz
  // and BG44 share chunk. Each base name keeps its own four-digit counter from 0001, so the second
  // ANTz after one ANTa becomes anno0003.
  in::IncludeNamer namer;
  const std::vector<std::pair<const char*, const char*>> sequence = {
      {"Djbz", "dict0001.iff"}, {"ANTz", "anno0001.iff"}, {"ANTa", "anno0002.iff"}, {"Djbz", "dict0002.iff"},
      {"SINF", "sinf0001.iff"}, {"FGbz", "chunk0001.iff"}, {"BG44", "chunk0002.iff"}, {"ANTz", "anno0003.iff"},
  };
  for (const auto& [id, expected] : sequence) EXPECT_STREQ(namer.next(S(id)).c_str(), expected) << id;
}

TEST(ComponentNames, RulesForEveryName) {
  struct Case {
    const char* what;
    std::string name;
    bool bundledOk;
    bool indirectOk;
  };
  // Bundled mode refuses only the empty name and names with a NUL byte. Indirect mode also refuses
  // parent and absolute paths, slashes and backslashes, "." and "..", names over 255 bytes,
  // control and delete characters, and the name passed as the third argument.
  const std::vector<Case> cases = {
      {"a generated name", "dict0001.iff", true, true},
      {"a page name", "p0F1E2D3C-0000-4000-8000-000000000000.iff", true, true},
      {"UTF-8 and blanks", "page \xC3\xA9t\xC3\xA9 1.djvu", true, true},
      {"255 bytes", std::string(255, 'n'), true, true},
      {"a name starting with a dot", ".hidden", true, true},
      {"empty", "", false, false},
      {"a NUL byte", std::string("a\0b", 3), false, false},
      {"a parent reference", "../x", true, false},
      {"an absolute path", "/x", true, false},
      {"a subfolder", "a/b", true, false},
      {"a backslash", "a\\b", true, false},
      {"the parent folder", "..", true, false},
      {"the folder itself", ".", true, false},
      {"256 bytes", std::string(256, 'n'), true, false},
      {"a newline", "a\nb", true, false},
      {"a delete character", "a\x7f", true, false},
      {"the index file's name", "index.djvu", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool indirect : {false, true}) {
      const bool ok = indirect ? c.indirectOk : c.bundledOk;
      if (ok) {
        // The third argument, "index.djvu" here, is the name an indirect component may not take.
        EXPECT_NO_THROW(in::checkComponentName(S(c.name), indirect, S("index.djvu"))) << indirect;
      } else {
        orv_test::expectError([&] { in::checkComponentName(S(c.name), indirect, S("index.djvu")); },
                              Orvane::errInvalidParam);
      }
    }
  }
}

TEST(ComponentNames, ListRules) {
  // A repeated name fails with errAlreadyExists and a message that names it.
  orv_test::expectError([] { in::checkComponentNames(namesOf({"a.iff", "b.iff", "a.iff"}), false, String()); },
                        Orvane::errAlreadyExists, "Duplicated chunk name: a.iff");
  // A bad name is reported before a duplicate that comes earlier in the list.
  orv_test::expectError([] { in::checkComponentNames(namesOf({"a", "a", "../x"}), true, String()); },
                        Orvane::errInvalidParam);
  // In indirect mode, distinct names that pass the single-name rules are accepted.
  EXPECT_NO_THROW(in::checkComponentNames(namesOf({"a", "b"}), true, String()));

  SimpleArray<String> many;
  // Exactly kMaxDirmComponents names pass and the next one fails with errTooMany. The five-digit
  // counter keeps every name distinct, so only the count can fail.
  for (uint32_t i = 0; i < in::kMaxDirmComponents; ++i) many.add(String::format("p%05u.iff", i));
  EXPECT_NO_THROW(in::checkComponentNames(many, false, String()));
  many.add(S("one too many.iff"));
  orv_test::expectError([&] { in::checkComponentNames(many, false, String()); }, Orvane::errTooMany);
}

}  // namespace
