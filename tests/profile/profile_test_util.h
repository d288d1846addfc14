// Helpers of the profile tests: documents in the profile namespace, files, and xmllint's verdict.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/oracle.h"
#include "orv_string.h"
#include "profile/djv_profile.h"

namespace profile_test {

constexpr const char kNamespace[] = "urn:pixfold:djvu/1.0/profile/";

inline Orvane::String str(const std::string& s) { return Orvane::String(Orvane::Utf8Str(s.c_str()), int32_t(s.size())); }
inline Orvane::String str(const char* s) { return str(std::string(s)); }
inline std::string str(const Orvane::String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

// A profile document: `<profile xmlns=... ` + attributes + `>` children `</profile>`.
inline std::string profileDoc(const std::string& attributes, const std::string& children = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile xmlns=\"") + kNamespace + "\" " +
         attributes + ">" + children + "</profile>\n";
}
// A repository document holding `profiles` (profile elements without xmlns).
inline std::string repositoryDoc(const std::string& profiles) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository xmlns=\"") + kNamespace + "\">" +
         profiles + "</repository>\n";
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using orv_test::xmllintAccepts;

// Every field of a profile's settings away from its default, for encode mode `mode`. The
// foreground layer keeps quality 75: a layer with a chunk plan is written without its quality; the
// layers keep the intents of a page's layers, the only ones a profile holds.
inline Orvane::DjVu::Profile::Settings unusualSettings(int32_t mode) {
  namespace IW44 = Orvane::DjVu::IW44;
  Orvane::DjVu::Profile::Settings s(1, 30);
  Orvane::DjVu::DjVuEncoder::Params& p = s.params;
  p.encodeMode = mode;
  p.blackCompensation = true;
  p.upsample = 2;
  p.fgSubsample = 6;
  p.fgParams.cbcrMode = IW44::kCbCrHalf;
  p.fgParams.cbcrDelay = 10;
  p.fgParams.chunks.add({30, 0});
  p.fgParams.chunks.add({20, 1000});
  p.bgSubsample = 2;
  p.bgParams.cbcrMode = IW44::kCbCrNone;
  p.bgParams.cbcrDelay = 20;
  p.bgParams.quality = 60;
  p.segmenterParams.blockSize = 32;
  p.segmenterParams.maxSizeOfNoiseObj = 10;
  p.segmenterParams.noiseHueThreshold = 20;
  p.segmenterParams.upsample = 2;
  p.segmenterParams.detectEdge = p.segmenterParams.thickenShapes = p.segmenterParams.useFgIfEmpty = true;
  p.jb2Params.refineThreshold = 30;
  p.jb2Params.qualityPolicy = 3;
  p.jb2Params.maxPalettes = 100;
  p.jb2Params.sortShapes = true;
  p.jpxParams = str("<&\"\xC3\xA9");
  p.fgJpxParams = str("rate=50 \xC3\xA9 '>'");
  p.gamma = 23;
  p.flags = 5;
  return s;
}

inline time_t mtimeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace profile_test
