// Profiles: the profile XML written and read back in every mode, the readers' defaults, ranges and
// texts, and the values the writer refuses.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "djvu_test_util.h"
#include "orv_baselib/orv_test_util.h"
#include "profile/profile_impl.h"
#include "profile_test_util.h"

namespace {

using namespace profile_test;
using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::Profile;
using Orvane::DjVu::ProfileRepository;
namespace IW44 = Orvane::DjVu::IW44;

// A profile read from `text` as a profile XML file.
AutoPtr<Profile> fromText(const orv_test::TempDir& dir, const std::string& text, const std::string& name = "p.xml") {
  const std::string path = dir.path() + "/" + name;
  writeText(path, text);
  return Profile::createFromXmlFile(str(path));
}

// A profile of our own to change: read from a document holding only its name and description.
AutoPtr<Profile> editable(const orv_test::TempDir& dir, const Profile::Settings& settings) {
  AutoPtr<Profile> p = fromText(dir, profileDoc("name=\"n &lt;&amp;&quot; \xC3\xA9\" description=\"d\xC3\xA9 &amp;&#10;x\""));
  p->getSettings() = settings;
  return p;
}

// The children the writer gave a profile ("jb2", "iw44 foreground", ...), in order.
std::vector<std::string> writtenChildren(const std::string& xml) {
  std::vector<std::string> names;
  for (size_t at = xml.find("\t\t<"); at != std::string::npos; at = xml.find("\t\t<", at + 1)) {
    const size_t start = at + 3;
    const std::string name = xml.substr(start, xml.find(' ', start) - start);
    if (name != "jb2" && name != "iw44" && name != "segmenter") continue;
    const std::string id = " id=\"";
    if (name == "iw44" && xml.compare(start + name.size(), id.size(), id) == 0) {
      const size_t idStart = start + name.size() + id.size();
      names.push_back(name + " " + xml.substr(idStart, xml.find('"', idStart) - idStart));
    } else {
      names.push_back(name);
    }
  }
  return names;
}

// What reading back gives for settings written in their mode: the children a mode does not
// write come back with their defaults.
Profile::Settings asWritten(Profile::Settings s) {
  const Profile::Settings d;
  const int32_t mode = s.params.encodeMode;
  const bool foreground = mode == 0 || mode == 4 || mode == 5;
  if (!foreground) {
    s.params.fgSubsample = d.params.fgSubsample;
    s.params.fgParams = d.params.fgParams;
  }
  if (mode == 3) {
    s.params.bgSubsample = d.params.bgSubsample;
    s.params.bgParams = d.params.bgParams;
  }
  if (mode == 2) s.params.jb2Params = d.params.jb2Params;
  if (mode == 2 || mode == 3) s.params.segmenterParams = d.params.segmenterParams;
  return s;
}

TEST(ProfileRoundTrip, EveryModeReadsBackWhatItWrote) {
  const std::vector<std::vector<std::string>> children = {
      {"jb2", "iw44 foreground", "iw44 background", "segmenter"},
      {"jb2", "iw44 background", "segmenter"},
      {"iw44 background"},
      {"jb2"},
      {"jb2", "iw44 foreground", "iw44 background", "segmenter"},
      {"jb2", "iw44 foreground", "iw44 background", "segmenter"},
  };
  for (int32_t mode = 0; mode <= 5; ++mode) {
    SCOPED_TRACE("encode mode " + std::to_string(mode));
    orv_test::TempDir dir;
    const Profile::Settings settings = unusualSettings(mode);
    AutoPtr<Profile> written = editable(dir, settings);
    const std::string xml = str(written->getXml());
    const std::string file = dir.path() + "/export.xml";
    written->exportToFile(str(file));
    EXPECT_EQ(readText(file), xml);
    EXPECT_TRUE(xmllintAccepts(file)) << xml;
    EXPECT_EQ(writtenChildren(xml), children[size_t(mode)]) << xml;

    AutoPtr<Profile> read = Profile::createFromXmlFile(str(file));
    EXPECT_EQ(str(read->getXml()), xml);
    EXPECT_EQ(read->getName(), written->getName());
    EXPECT_EQ(read->getDescription(), written->getDescription());
    EXPECT_FALSE(read->isFromRepository());
    EXPECT_FALSE(read->isModified());
    const Profile* constRead = read.get();
    EXPECT_TRUE(constRead->getSettings() == asWritten(settings));
    if (mode == 0 || mode == 4 || mode == 5) {
      EXPECT_TRUE(constRead->getSettings() == settings);
    }

    // The same through a repository file and a repository made anew on it.
    const std::string repo = dir.path() + "/repo.dprepo";
    {
      AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
      r->installProfile(written.get(), str("x"));
      EXPECT_TRUE(written->isFromRepository());
      EXPECT_TRUE(written->isModified());
      EXPECT_TRUE(r->save());
      EXPECT_FALSE(written->isModified());
    }
    EXPECT_TRUE(xmllintAccepts(repo));
    AutoPtr<ProfileRepository> again = ProfileRepository::create(str(repo));
    AutoPtr<Profile> loaded = again->loadProfile(str("x"));
    const Profile* constLoaded = loaded.get();
    EXPECT_TRUE(constLoaded->getSettings() == asWritten(settings));
    EXPECT_EQ(loaded->getDescription(), written->getDescription());
    EXPECT_TRUE(loaded->isFromRepository());
  }
}

TEST(ProfileRoundTrip, EveryGammaAndCloneKeepTheirValues) {
  orv_test::TempDir dir;
  for (uint32_t gamma = 2; gamma <= 100; ++gamma) {
    Profile::Settings s;
    s.params.gamma = gamma;
    AutoPtr<Profile> p = editable(dir, s);
    AutoPtr<Profile> back = fromText(dir, str(p->getXml()), "back.xml");
    const Profile* constBack = back.get();
    EXPECT_EQ(constBack->getSettings().params.gamma, gamma);
  }
  AutoPtr<Profile> p = editable(dir, unusualSettings(4));
  AutoPtr<Profile> c = p->clone(str("copy"));
  EXPECT_EQ(str(c->getName()), "copy");
  EXPECT_FALSE(c->isModified());
  EXPECT_FALSE(c->isReadOnly());
  EXPECT_TRUE(c->getSavedSettings() == unusualSettings(4));
  orv_test::expectError([&] { p->clone(String()); }, Orvane::errInvalidParam, "Profile name should not be empty!");
  // Changed settings make a profile modified until commit or revert.
  c->getSettings().params.gamma = 30;
  EXPECT_TRUE(c->isModified());
  c->revert();
  EXPECT_EQ(c->getSavedSettings().params.gamma, 23u);
  EXPECT_FALSE(c->isModified());
}

struct ReaderCase {
  const char* what;
  std::string document;
  int32_t code;          // 0: read, then `check` holds
  const char* text;      // the error's text
  std::function<void(const Profile::Settings&)> check;
};

// Reads each case's document as a profile file: its settings pass `check`, or the reading fails
// with its code and text.
void expectReadings(const std::vector<ReaderCase>& cases) {
  orv_test::TempDir dir;
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.code == 0) {
      AutoPtr<Profile> p = fromText(dir, c.document);
      const Profile* constP = p.get();
      c.check(constP->getSettings());
    } else {
      orv_test::expectError([&] { fromText(dir, c.document); }, c.code, c.text);
    }
  }
}

TEST(ProfileReaders, DefaultsRangesAndTexts) {
  using S = const Profile::Settings&;
  const std::vector<ReaderCase> cases = {
      {"a name alone gives the standard defaults", profileDoc("name=\"a\""), 0, "",
       [](S s) { EXPECT_TRUE(s == Profile::Settings()); }},
      {"subsample 13", profileDoc("name=\"a\"", "<iw44 id=\"background\" subsample=\"13\"/>"), Orvane::errDataBroken,
       "subsample should be in [1 12] range! (value=13)", nullptr},
      {"a subsample that wraps 32 bits to 12 stays out of range",
       profileDoc("name=\"a\"", "<iw44 id=\"foreground\" subsample=\"4294967308\"/>"), Orvane::errDataBroken,
       "subsample should be in [1 12] range! (value=4294967295)", nullptr},
      {"HALF in capitals", profileDoc("name=\"a\"", "<iw44 id=\"background\" cbcr-mode=\"HALF\"/>"), 0, "",
       [](S s) { EXPECT_EQ(s.params.bgParams.cbcrMode, IW44::kCbCrHalf); }},
      {"an unknown encode mode", profileDoc("name=\"a\" encode-mode=\"fast\""), Orvane::errDataBroken,
       "Unknown value 'fast' on encode-mode!", nullptr},
      {"an unknown intent", profileDoc("name=\"a\"", "<iw44 id=\"background\" intent=\"XX44\"/>"),
       Orvane::errDataBroken, "Unknown value 'XX44' on intent!", nullptr},
      {"gamma 2.3", profileDoc("name=\"a\" gamma=\"2.3\""), 0, "", [](S s) { EXPECT_EQ(s.params.gamma, 23u); }},
      {"gamma 0.1 is out of range", profileDoc("name=\"a\" gamma=\"0.1\""), 0, "",
       [](S s) { EXPECT_EQ(s.params.gamma, 22u); }},
      {"gamma abc", profileDoc("name=\"a\" gamma=\"abc\""), 0, "", [](S s) { EXPECT_EQ(s.params.gamma, 22u); }},
      {"dict-freq 0 is no dictionary", profileDoc("name=\"a\" dict-freq=\"0\""), 0, "",
       [](S s) {
         EXPECT_EQ(s.useDictionary, 0);
         EXPECT_EQ(s.pagesPerDictionary, 0u);
       }},
      {"dict-freq 65536", profileDoc("name=\"a\" dict-freq=\"65536\""), Orvane::errDataBroken,
       "dict-freq should be in [0 65535] range! (value=65536)", nullptr},
      {"two chunk-configs make the plan",
       profileDoc("name=\"a\"",
                  "<iw44 id=\"background\"><chunk-config slices=\"10\"/><chunk-config slices=\"5\" bytes=\"99\"/></iw44>"),
       0, "",
       [](S s) {
         ASSERT_EQ(s.params.bgParams.chunks.getSize(), 2u);
         EXPECT_EQ(s.params.bgParams.chunks[0].slices, 10u);
         EXPECT_EQ(s.params.bgParams.chunks[0].bytes, 0u);
         EXPECT_EQ(s.params.bgParams.chunks[1].slices, 5u);
         EXPECT_EQ(s.params.bgParams.chunks[1].bytes, 99u);
         EXPECT_EQ(s.params.bgParams.quality, 75u);
       }},
      {"a quality empties the plan",
       profileDoc("name=\"a\"", "<iw44 id=\"background\" quality=\"50\"><chunk-config slices=\"10\"/></iw44>"), 0, "",
       [](S s) {
         EXPECT_TRUE(s.params.bgParams.chunks.isEmpty());
         EXPECT_EQ(s.params.bgParams.quality, 50u);
       }},
      {"a foreground without an intent is FG44 with subsample 12",
       profileDoc("name=\"a\"", "<iw44 id=\"foreground\" quality=\"60\"/>"), 0, "",
       [](S s) {
         EXPECT_EQ(s.params.fgParams.intent, IW44::kIntentFG44);
         EXPECT_EQ(s.params.fgSubsample, 12u);
         EXPECT_EQ(s.params.fgParams.quality, 60u);
       }},
      {"a named intent in lower case",
       profileDoc("name=\"a\" encode-mode=\"picture\"", "<iw44 id=\"background\" intent=\"bg44\"/>"), 0, "",
       [](S s) {
         EXPECT_EQ(s.params.bgParams.intent, IW44::kIntentBG44);
         EXPECT_EQ(s.params.bgSubsample, 3u);
       }},
      {"other ids are ignored and a later layer overrides an earlier",
       profileDoc("name=\"a\"",
                  "<iw44 id=\"Background\" subsample=\"1\"/><iw44 id=\"background\" subsample=\"5\"/>"
                  "<iw44 id=\"background\" subsample=\"7\"/>"),
       0, "", [](S s) { EXPECT_EQ(s.params.bgSubsample, 7u); }},
      {"cbcr-delay AUTO and a number",
       profileDoc("name=\"a\"", "<iw44 id=\"background\" cbcr-delay=\"AUTO\"/><iw44 id=\"foreground\" cbcr-delay=\"12x\"/>"),
       0, "",
       [](S s) {
         EXPECT_EQ(s.params.bgParams.cbcrDelay, 255u);
         EXPECT_EQ(s.params.fgParams.cbcrDelay, 12u);
       }},
      {"booleans, upsample 0 and flags",
       profileDoc("name=\"a\" black-compensation=\"TRUE\" upsample=\"0\" flags=\"7\"",
                  "<segmenter detect-edge=\"On\" thicken-shapes=\"1\" use-fg-if-empty=\"yes\"/>"),
       0, "",
       [](S s) {
         EXPECT_TRUE(s.params.blackCompensation);
         EXPECT_EQ(s.params.upsample, 1u);
         EXPECT_EQ(s.params.flags, 7u);
         EXPECT_TRUE(s.params.segmenterParams.detectEdge);
         EXPECT_FALSE(s.params.segmenterParams.thickenShapes);
         EXPECT_TRUE(s.params.segmenterParams.useFgIfEmpty);
       }},
      {"block-size 3", profileDoc("name=\"a\"", "<segmenter block-size=\"3\"/>"), Orvane::errDataBroken,
       "block-size should be in [4 6425] range! (value=3)", nullptr},
      {"max-palettes 65536", profileDoc("name=\"a\"", "<jb2 max-palettes=\"65536\"/>"), Orvane::errDataBroken,
       "max-palettes should be in [0 65535] range! (value=65536)", nullptr},
      {"an unknown quality policy", profileDoc("name=\"a\"", "<jb2 quality-policy=\"aggressive\"/>"),
       Orvane::errDataBroken, "Unknown value 'aggressive' on quality-policy!", nullptr},
      {"a repository gives its first profile",
       repositoryDoc("<profile name=\"one\" gamma=\"3\"/><profile name=\"two\"/><profile name=\"three\"/>"), 0, "",
       [](S s) { EXPECT_EQ(s.params.gamma, 30u); }},
      {"a repository without profiles", repositoryDoc(""), Orvane::errDataBroken, "No profiles in repository file!",
       nullptr},
      {"another root", std::string("<other xmlns=\"") + kNamespace + "\" name=\"a\"/>", Orvane::errDataBroken,
       "Not a profile!", nullptr},
      {"no name", profileDoc("description=\"x\""), Orvane::errInvalidParam, "Profile name should not be empty!",
       nullptr},
      {"a root of another namespace", "<profile xmlns=\"urn:other/profile/\" name=\"a\"/>", Orvane::errNullPointer,
       "No XML root element!", nullptr},
  };
  expectReadings(cases);
  // Format errors name the file too.
  orv_test::TempDir dir;
  try {
    fromText(dir, profileDoc("name=\"a\" encode-mode=\"fast\""), "named.xml");
    ADD_FAILURE() << "no error";
  } catch (const Orvane::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path() + "/named.xml: Unknown value"), std::string::npos) << e.what();
  }
}

// `count` chunk-config elements of `slices` slices each.
std::string chunkConfigs(int count, const std::string& slices) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "<chunk-config slices=\"" + slices + "\"/>";
  return text;
}

// Values the layer coders would refuse at every page are refused when read; the values next to
// them are read.
TEST(ProfileReaders, ValuesTheEncodersRefuseAreRefused) {
  using S = const Profile::Settings&;
  const std::string fg = "<iw44 id=\"foreground\" ";
  const std::string bg = "<iw44 id=\"background\" ";
  const std::vector<ReaderCase> cases = {
      {"quality 101", profileDoc("name=\"a\"", bg + "quality=\"101\"/>"), Orvane::errDataBroken,
       "quality should be in [0 100] range! (value=101)", nullptr},
      {"qualities 100 and 0", profileDoc("name=\"a\"", fg + "quality=\"100\"/>" + bg + "quality=\"0\"/>"), 0, "",
       [](S s) {
         EXPECT_EQ(s.params.fgParams.quality, 100u);
         EXPECT_EQ(s.params.bgParams.quality, 0u);
       }},
      {"a chunk of 0 slices and 0 bytes", profileDoc("name=\"a\"", bg + "><chunk-config slices=\"0\" bytes=\"0\"/></iw44>"),
       Orvane::errDataBroken, "slices should be in [1 255] range when bytes is 0! (value=0)", nullptr},
      {"a chunk-config without limits", profileDoc("name=\"a\"", bg + "><chunk-config/></iw44>"), Orvane::errDataBroken,
       "slices should be in [1 255] range when bytes is 0! (value=0)", nullptr},
      {"a chunk of 256 slices", profileDoc("name=\"a\"", bg + ">" + chunkConfigs(1, "256") + "</iw44>"),
       Orvane::errDataBroken, "slices should be in [0 255] range! (value=256)", nullptr},
      {"257 chunk-configs", profileDoc("name=\"a\"", fg + ">" + chunkConfigs(257, "1") + "</iw44>"),
       Orvane::errDataBroken, "chunk-config count should be in [0 256] range! (value=257)", nullptr},
      {"256 chunks, one of 255 slices, one of 0 slices with a byte limit",
       profileDoc("name=\"a\"", bg + ">" + chunkConfigs(254, "1") +
                                     "<chunk-config slices=\"255\"/><chunk-config slices=\"0\" bytes=\"1\"/></iw44>"),
       0, "",
       [](S s) {
         ASSERT_EQ(s.params.bgParams.chunks.getSize(), 256u);
         EXPECT_EQ(s.params.bgParams.chunks[254].slices, 255u);
         EXPECT_EQ(s.params.bgParams.chunks[255].bytes, 1u);
       }},
      {"257 chunk-configs beside a quality are not a plan",
       profileDoc("name=\"a\"", bg + "quality=\"50\">" + chunkConfigs(257, "0") + "</iw44>"), 0, "",
       [](S s) { EXPECT_TRUE(s.params.bgParams.chunks.isEmpty()); }},
      {"cbcr-delay 128", profileDoc("name=\"a\"", fg + "cbcr-delay=\"128\"/>"), Orvane::errDataBroken,
       "cbcr-delay should be in [0 127] range! (value=128)", nullptr},
      {"cbcr-delay 256 of a foreground layer", profileDoc("name=\"a\"", fg + "cbcr-delay=\"256\"/>"),
       Orvane::errDataBroken, "cbcr-delay should be in [0 127] range! (value=256)", nullptr},
      {"cbcr-delay 127, 255 and any delay of a BG44 layer, whose chroma starts at its own slice",
       profileDoc("name=\"a\"", fg + "cbcr-delay=\"127\"/>" + bg + "cbcr-delay=\"4000\"/>"), 0, "",
       [](S s) {
         EXPECT_EQ(s.params.fgParams.cbcrDelay, 127u);
         EXPECT_EQ(s.params.bgParams.cbcrDelay, 4000u);
       }},
      {"block-size 2^31, which a 32-bit size would take as negative",
       profileDoc("name=\"a\"", "<segmenter block-size=\"2147483648\"/>"), Orvane::errDataBroken,
       "block-size should be in [4 6425] range! (value=2147483648)", nullptr},
      {"block-size 6426, whose planes take more than 2 GB for any page", profileDoc("name=\"a\"", "<segmenter block-size=\"6426\"/>"),
       Orvane::errDataBroken, "block-size should be in [4 6425] range! (value=6426)", nullptr},
      {"block-size 6425", profileDoc("name=\"a\"", "<segmenter block-size=\"6425\"/>"), 0, "",
       [](S s) { EXPECT_EQ(s.params.segmenterParams.blockSize, 6425); }},
      {"upsample 65536", profileDoc("name=\"a\" upsample=\"65536\""), Orvane::errDataBroken,
       "upsample should be in [0 65535] range! (value=65536)", nullptr},
      {"upsample 65535", profileDoc("name=\"a\" upsample=\"65535\""), 0, "",
       [](S s) { EXPECT_EQ(s.params.upsample, 65535u); }},
      {"JPEG-2000 options that cannot be read", profileDoc("name=\"a\" flags=\"2\" jpx-params=\"rate=abc\""),
       Orvane::errDataBroken, "jpx-params: Invalid parameter: rate=abc", nullptr},
      {"foreground JPEG-2000 options that cannot be read",
       profileDoc("name=\"a\" flags=\"3\" fg-jpx-params=\"numrlvls=99\""), Orvane::errDataBroken,
       "fg-jpx-params: Invalid parameter: numrlvls=99", nullptr},
      {"JPEG-2000 options of layers no page gets",
       profileDoc("name=\"a\" encode-mode=\"picture\" flags=\"2\" fg-jpx-params=\"numrlvls=99\" jpx-params=\"rate=2\""),
       0, "", [](S s) { EXPECT_EQ(str(s.params.fgJpxParams), "numrlvls=99"); }},
      {"JPEG-2000 options without JPEG-2000 layers", profileDoc("name=\"a\" jpx-params=\"rate=abc\""), 0, "",
       [](S s) { EXPECT_EQ(str(s.params.jpxParams), "rate=abc"); }},
  };
  expectReadings(cases);
}

// A page shows its background only from BG44 chunks and its foreground only from FG44 ones; every
// other intent on either layer is refused, naming the attribute and the value, in every mode: a
// later -doc gives a bitonal or colour-JB2 profile's pages both layers.
TEST(ProfileReaders, APageLayerTakesOnlyItsOwnIntent) {
  struct Layer {
    const char* id;
    const char* own;
  };
  std::deque<std::string> texts;  // the cases point into them; a deque never moves its elements
  std::vector<ReaderCase> cases;
  for (const Layer& layer : {Layer{"foreground", "FG44"}, Layer{"background", "BG44"}}) {
    for (const char* mode : {"fg44", "picture", "bitonal", "colorjb2"}) {
      for (const char* intent : {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"}) {
        const std::string element = std::string("<iw44 id=\"") + layer.id + "\" intent=\"" + intent + "\"/>";
        const std::string doc = profileDoc(std::string("name=\"a\" encode-mode=\"") + mode + "\"", element);
        const char* what = texts.emplace_back(std::string(layer.id) + " " + intent + " in mode " + mode).c_str();
        if (std::string(intent) == layer.own) {
          cases.push_back({what, doc, 0, "", [](const Profile::Settings&) {}});
          continue;
        }
        const char* text = texts.emplace_back(std::string("intent should be ") + layer.own + " on a page's " +
                                              layer.id + "! (value=" + intent + ")").c_str();
        cases.push_back({what, doc, Orvane::errDataBroken, text, nullptr});
      }
    }
  }
  expectReadings(cases);
}

TEST(ProfileReaders, TheDefaultProfileIsWrittenInFull) {
  orv_test::TempDir dir;
  AutoPtr<Profile> p = fromText(dir, profileDoc("name=\"a\""));
  EXPECT_EQ(str(p->getXml()),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<repository xmlns=\"") +
                kNamespace +
                "\">\n\t<profile name=\"a\"\n\t\tdict-freq=\"20\"\n\t\tblack-compensation=\"no\">\n"
                "\t\t<jb2 refine-threshold=\"21\" quality-policy=\"quasi-lossless\" max-palettes=\"256\" sort-shapes=\"no\" />\n"
                "\t\t<iw44 id=\"foreground\" intent=\"FG44\" cbcr-mode=\"normal\" cbcr-delay=\"auto\" subsample=\"12\" quality=\"75\" />\n"
                "\t\t<iw44 id=\"background\" intent=\"BG44\" cbcr-mode=\"normal\" cbcr-delay=\"auto\" subsample=\"3\" quality=\"75\" />\n"
                "\t\t<segmenter block-size=\"16\" max-size-of-noise-obj=\"4\" noise-hue-threshold=\"8\" upsample=\"1\" "
                "detect-edge=\"no\" thicken-shapes=\"no\" use-fg-if-empty=\"no\" />\n"
                "\t</profile>\n</repository>\n");
}

TEST(ProfileReaders, TheWriterRefusesWhatItsReaderWouldRefuse) {
  struct Refusal {
    const char* what;
    std::function<void(Profile::Settings&)> change;
    const char* text;
  };
  const std::vector<Refusal> refusals = {
      {"foreground subsample 13", [](Profile::Settings& s) { s.params.fgSubsample = 13; },
       "subsample should be in [1 12] range! (value=13)"},
      {"background subsample 0", [](Profile::Settings& s) { s.params.bgSubsample = 0; },
       "subsample should be in [1 12] range! (value=0)"},
      {"65536 pages per dictionary", [](Profile::Settings& s) { s.pagesPerDictionary = 65536; },
       "dict-freq should be in [0 65535] range! (value=65536)"},
      {"block size 3", [](Profile::Settings& s) { s.params.segmenterParams.blockSize = 3; },
       "block-size should be in [4 6425] range! (value=3)"},
      {"noise objects of 65", [](Profile::Settings& s) { s.params.segmenterParams.maxSizeOfNoiseObj = 65; },
       "max-size-of-noise-obj should be in [0 64] range! (value=65)"},
      {"a negative hue threshold", [](Profile::Settings& s) { s.params.segmenterParams.noiseHueThreshold = -1; },
       "noise-hue-threshold should be in [0 256] range! (value=4294967295)"},
      {"segmenter upsample 17", [](Profile::Settings& s) { s.params.segmenterParams.upsample = 17; },
       "upsample should be in [1 16] range! (value=17)"},
      {"refine threshold 101", [](Profile::Settings& s) { s.params.jb2Params.refineThreshold = 101; },
       "refine-threshold should be in [0 100] range! (value=101)"},
      {"65536 palettes", [](Profile::Settings& s) { s.params.jb2Params.maxPalettes = 65536; },
       "max-palettes should be in [0 65535] range! (value=65536)"},
      {"encode mode 6", [](Profile::Settings& s) { s.params.encodeMode = 6; }, "encode-mode"},
      {"intent 6", [](Profile::Settings& s) { s.params.bgParams.intent = 6; }, "IW44::intent out of range!"},
      {"chroma mode 3", [](Profile::Settings& s) { s.params.fgParams.cbcrMode = 3; }, "IW44::cbcrMode out of range!"},
      {"quality policy 5", [](Profile::Settings& s) { s.params.jb2Params.qualityPolicy = 5; },
       "JB2Encoder::qualityPolicy out of range!"},
      {"a slice callback",
       [](Profile::Settings& s) { s.params.fgParams.callbackDatum = &s; },
       "IW44::sliceCallback cannot be serialized!"},
      {"background quality 101", [](Profile::Settings& s) { s.params.bgParams.quality = 101; },
       "quality should be in [0 100] range! (value=101)"},
      {"a chunk of 256 slices", [](Profile::Settings& s) { s.params.bgParams.chunks.add({256, 0}); },
       "slices should be in [0 255] range! (value=256)"},
      {"a chunk without limits", [](Profile::Settings& s) { s.params.fgParams.chunks.add({0, 0}); },
       "slices should be in [1 255] range when bytes is 0! (value=0)"},
      {"257 chunks",
       [](Profile::Settings& s) {
         for (int i = 0; i < 257; ++i) s.params.bgParams.chunks.add({1, 0});
       },
       "chunk-config count should be in [0 256] range! (value=257)"},
      {"foreground cbcr-delay 128", [](Profile::Settings& s) { s.params.fgParams.cbcrDelay = 128; },
       "cbcr-delay should be in [0 127] range! (value=128)"},
      {"block size 6426", [](Profile::Settings& s) { s.params.segmenterParams.blockSize = 6426; },
       "block-size should be in [4 6425] range! (value=6426)"},
      {"page upsample 65536", [](Profile::Settings& s) { s.params.upsample = 65536; },
       "upsample should be in [0 65535] range! (value=65536)"},
      {"both layers BG44", [](Profile::Settings& s) { s.params.fgParams.intent = IW44::kIntentBG44; },
       "intent should be FG44 on a page's foreground! (value=BG44)"},
      {"a thumbnail foreground", [](Profile::Settings& s) { s.params.fgParams.intent = IW44::kIntentTH44; },
       "intent should be FG44 on a page's foreground! (value=TH44)"},
      {"a photo background", [](Profile::Settings& s) { s.params.bgParams.intent = IW44::kIntentPM44; },
       "intent should be BG44 on a page's background! (value=PM44)"},
      {"JPEG-2000 options that cannot be read",
       [](Profile::Settings& s) {
         s.params.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
         s.params.jpxParams = str("rate=abc");
       },
       "jpx-params: Invalid parameter: rate=abc"},
  };
  orv_test::TempDir dir;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Profile::Settings s;
    r.change(s);
    AutoPtr<Profile> p = editable(dir, s);
    orv_test::expectError([&] { p->getXml(); }, Orvane::errInvalidParam, r.text);
    const std::string file = dir.path() + "/kept.xml";
    writeText(file, "old");
    orv_test::expectError([&] { p->exportToFile(str(file)); }, Orvane::errInvalidParam, r.text);
    EXPECT_EQ(readText(file), "old");
  }
  // Values a mode does not write are not checked: a picture profile has no foreground layer, so its
  // intent may be the background's.
  Profile::Settings picture;
  picture.params.encodeMode = 2;
  picture.params.fgSubsample = 13;
  picture.params.fgParams.intent = IW44::kIntentBG44;
  EXPECT_NO_THROW(editable(dir, picture)->getXml());
  // Colour-JB2 pages under JPEG-2000 get a foreground layer: it is written and read back.
  Profile::Settings jpx;
  jpx.params.encodeMode = 1;
  jpx.params.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
  jpx.params.fgSubsample = 5;
  jpx.params.fgParams.quality = 40;
  const std::string xml = str(editable(dir, jpx)->getXml());
  EXPECT_EQ(writtenChildren(xml), (std::vector<std::string>{"jb2", "iw44 foreground", "iw44 background", "segmenter"}));
  AutoPtr<Profile> back = fromText(dir, xml, "jpx.xml");
  const Profile* constBack = back.get();
  EXPECT_TRUE(constBack->getSettings() == jpx);
}

struct EncoderBound {
  const char* what;
  std::string accepted;  // a profile at the bound, whose page is coded ("": the defaults, not coded)
  std::function<void(Orvane::DjVu::DjVuEncoder::Params&)> beyond;  // its settings one step past the bound
};

// Codes a `width` x `height` RGB page of a dark square on light paper with `p`.
void encodeSquare(const Orvane::DjVu::DjVuEncoder::Params& p, uint32_t width, uint32_t height, uint32_t dpi) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3, 230);
  for (uint32_t y = height / 4; y < height / 2; ++y) {
    for (uint32_t x = width / 4; x < width / 2; ++x) rgb[(size_t(y) * width + x) * 3] = 20;
  }
  AutoPtr<Orvane::DjVu::DjVuEncoder> encoder = Orvane::DjVu::DjVuEncoder::create(false, 0);
  AutoPtr<Orvane::DjVu::Chunk> page;
  encoder->encodePage(page, rgb.data(), width * 3, 0, width, height, dpi, &p, nullptr, 0, true);
  encoder->flushDictionary();
}

// The bounds the reader and the writer keep are the page encoder's: a profile at a bound codes its
// page, and one step past it the encoder refuses even a page of one pixel at 1 dpi, which the
// writer refuses to write (and the reader to read, above).
TEST(ProfileReaders, TheBoundsAreTheEncodersBounds) {
  using P = Orvane::DjVu::DjVuEncoder::Params&;
  const std::string fg = "<iw44 id=\"foreground\" ";
  const std::string bg = "<iw44 id=\"background\" ";
  const std::string doc = "name=\"a\" encode-mode=\"fg44\"";
  const std::vector<EncoderBound> bounds = {
      {"quality 100", profileDoc(doc, fg + "quality=\"100\"/>"), [](P p) { p.fgParams.quality = 101; }},
      {"a chunk of 255 slices", profileDoc(doc, bg + ">" + chunkConfigs(1, "255") + "</iw44>"),
       [](P p) { p.bgParams.chunks[0].slices = 256; }},
      {"a chunk of one slice", profileDoc(doc, bg + ">" + chunkConfigs(1, "1") + "</iw44>"),
       [](P p) { p.bgParams.chunks[0].slices = 0; }},
      {"256 chunks", profileDoc(doc, fg + ">" + chunkConfigs(256, "1") + "</iw44>"),
       [](P p) { p.fgParams.chunks.add({1, 0}); }},
      {"cbcr-delay 127", profileDoc(doc, fg + "cbcr-delay=\"127\"/>"), [](P p) { p.fgParams.cbcrDelay = 128; }},
      {"block size 6425 (not coded: its planes take 2 GB)", "", [](P p) { p.segmenterParams.blockSize = 6426; }},
      {"upsample 65535 (not coded: a page of 65535 x 65535)", "", [](P p) { p.upsample = 65536; }},
      {"two intents", profileDoc(doc, fg + "intent=\"FG44\"/>"), [](P p) { p.bgParams.intent = IW44::kIntentFG44; }},
      {"JPEG-2000 options", profileDoc(doc + " flags=\"2\" jpx-params=\"rate=0.5\""),
       [](P p) { p.jpxParams = str("rate=0.5 numrlvls=0"); }},
  };
  orv_test::TempDir dir;
  for (const EncoderBound& b : bounds) {
    SCOPED_TRACE(b.what);
    Profile::Settings s;
    s.params.encodeMode = Orvane::DjVu::kEncodeModeFG44;
    if (!b.accepted.empty()) {
      AutoPtr<Profile> p = fromText(dir, b.accepted);
      const Profile* constP = p.get();
      s = constP->getSettings();
      EXPECT_NO_THROW(encodeSquare(s.params, 16, 16, 300));
    }
    EXPECT_NO_THROW(encodeSquare(s.params, 1, 1, 1));
    b.beyond(s.params);
    EXPECT_THROW(encodeSquare(s.params, 1, 1, 1), Orvane::Exception);
    AutoPtr<Profile> beyond = editable(dir, s);
    EXPECT_THROW(beyond->getXml(), Orvane::Exception);
  }
}

TEST(ProfileReaders, ReadOnlyProfilesRefuseChanges) {
  orv_test::TempDir dir;
  AutoPtr<Profile> p = fromText(dir, profileDoc("name=\"a\" read-only=\"yes\""));
  EXPECT_TRUE(p->isReadOnly());
  orv_test::expectError([&] { p->getSettings(); }, Orvane::errNotPermitted, "This profile is read-only!");
  orv_test::expectError([&] { p->setDescription(str("x")); }, Orvane::errNotPermitted, "This profile is read-only!");
  EXPECT_FALSE(p->isModified());
  // The writer never writes the flag.
  EXPECT_EQ(str(p->getXml()).find("read-only"), std::string::npos);
}

}  // namespace
