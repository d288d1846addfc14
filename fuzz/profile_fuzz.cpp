// Reads arbitrary bytes as a profile XML file and as a repository file. Whatever the reader
// accepts the writer must write; that text must read back, to the same settings when no text
// needed replacing (the children the mode is not written with coming back with their defaults),
// and write again byte for byte (a refusal, a difference or a crash aborts).
#include <cstdint>
#include <cstdlib>

#include "orv_error.h"
#include "profile/profile_impl.h"

namespace {

using namespace _Orv_Internal_NS_;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::XmlParse::escapeXml;

int questionMarks(const String& s) {
  int n = 0;
  for (int32_t i = 0; i < s.getLength(); ++i) n += s[i] == '?';
  return n;
}

// Whether the writer keeps the text as it is (escapeXml replaces nothing by "?").
bool survives(const String& s) { return questionMarks(escapeXml(s)) == questionMarks(s); }

const Profile::Settings& settingsOf(const Profile& p) { return p.getSettings(); }

bool textsSurvive(const Profile& p) {
  const Profile::Settings& s = settingsOf(p);
  return survives(p.getName()) && survives(p.getDescription()) && survives(s.params.jpxParams) &&
         survives(s.params.fgJpxParams);
}

AutoPtr<XmlElement> parse(const String& text) {
  try {
    return parseXml(text.getBuffer(), size_t(text.getLength()), String(Utf8Str("written")));
  } catch (const Orvane::Exception&) {
    std::abort();  // the writer's text must parse
  }
}

void checkProfile(const XmlElement* root) {
  AutoPtr<ProfileImpl> first;
  try {
    first = new ProfileImpl(root, false);
  } catch (const Orvane::Exception&) {
    return;  // refused by the reader
  }
  String written;
  try {
    written = first->getXml();
  } catch (const Orvane::Exception&) {
    std::abort();  // accepted but not writable
  }
  AutoPtr<ProfileImpl> second;
  try {
    second = new ProfileImpl(parse(written).get(), false);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  if (textsSurvive(*first) &&
      (settingsOf(*second) != settingsAsWritten(settingsOf(*first)) || second->getName() != first->getName() ||
       second->getDescription() != first->getDescription())) {
    std::abort();
  }
  if (second->getXml() != written) std::abort();
}

// Reads a repository text the writer made into `profiles` and writes it again.
String readAndWrite(const String& written, ProfileMap& profiles) {
  uint32_t count = 0;
  try {
    if (!readRoot(parse(written).get(), profiles, &count)) std::abort();
    return repositoryText(profiles, nullptr);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
}

void checkRepository(const XmlElement* root) {
  ProfileMap first;
  uint32_t count = 0;
  try {
    if (!readRoot(root, first, &count)) return;
  } catch (const Orvane::Exception&) {
    // The profiles read before the failure stay; they are written as the repository would.
  }
  String written;
  try {
    written = repositoryText(first, nullptr);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  ProfileMap second;
  const String rewritten = readAndWrite(written, second);
  // The written text is a fixed point: read and written again, it stays byte for byte.
  ProfileMap third;
  if (readAndWrite(rewritten, third) != rewritten) std::abort();
  // Names the writer had to change may sort elsewhere or coincide; otherwise nothing changed.
  bool allSurvive = true;
  for (const auto& entry : first) allSurvive = allSurvive && survives(entry.first) && textsSurvive(*entry.second);
  if (!allSurvive) return;
  if (rewritten != written || first.size() != second.size()) std::abort();
  for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
    if (a->first != b->first || settingsAsWritten(settingsOf(*a->second)) != settingsOf(*b->second)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AutoPtr<XmlElement> root;
  try {
    root = parseXml(data, size, String(Utf8Str("fuzz")));
  } catch (const Orvane::Exception&) {
    return 0;
  }
  checkProfile(root.get());
  checkRepository(root.get());
  return 0;
}
