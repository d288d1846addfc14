// Profiles: the profile XML written and read back in every mode, the readers' defaults, ranges and
// texts, and the values the writer refuses.
#include <gtest/gtest.h>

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
      {"the subsample follows a named intent", profileDoc("name=\"a\"", "<iw44 id=\"background\" intent=\"fg44\"/>"),
       0, "",
       [](S s) {
         EXPECT_EQ(s.params.bgParams.intent, IW44::kIntentFG44);
         EXPECT_EQ(s.params.bgSubsample, 12u);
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
       "block-size should be in [4 4294967295] range! (value=3)", nullptr},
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
  // Format errors name the file too.
  try {
    fromText(dir, profileDoc("name=\"a\" encode-mode=\"fast\""), "named.xml");
    ADD_FAILURE() << "no error";
  } catch (const Orvane::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path() + "/named.xml: Unknown value"), std::string::npos) << e.what();
  }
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
       "block-size should be in [4 4294967295] range! (value=3)"},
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
  // Values a mode does not write are not checked: a picture profile has no foreground layer.
  Profile::Settings picture;
  picture.params.encodeMode = 2;
  picture.params.fgSubsample = 13;
  EXPECT_NO_THROW(editable(dir, picture)->getXml());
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
