// The converter's -profxml and -profile: profile settings reach the pages djvudump and ddjvu read,
// and the repository in ORV_SHARED_DATA_DIR is written only as its rules say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The namespace every profile and repository here is written in; the foreign-namespace case below
// shows that a root element in another namespace is refused with "No XML root element!".
constexpr const char kNamespace[] = "urn:pixfold:djvu/1.0/profile/";

// Attributes and children are pasted in as raw text, so callers pass well-formed markup;
// profileDoc("name=\"a\"") gives the declaration line, then a profile start tag carrying the xmlns
// and name="a", then an immediate close tag.
std::string profileDoc(const std::string& attributes, const std::string& children = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile xmlns=\"") + kNamespace + "\" " +
         attributes + ">" + children + "</profile>\n";
}

// The bytes of the string go to the file unchanged, with no encoding step, so the Latin-1 case's
// single byte 0xE9 reaches the file as written.
void writeText(const std::string& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Sets an environment variable for the scope (the runs inherit it).
class ScopedEnv {
 public:
  // Whether the variable existed is kept apart from its old value, so that a variable set to the
  // empty text is restored as set rather than removed.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into old_ before setenv runs, so the copy does not depend on the
    // pointer getenv returned.
    const char* old = getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  // Runs started while the object lives inherit the variable; restoring it here keeps later tests
  // and runs outside the block from seeing the shared folder.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  // name_ is the variable to restore and old_ its earlier value, which is meaningful only when
  // had_ is true.
  std::string name_, old_;
  bool had_ = false;
};

// A picture profile: gamma 2.3 and a background of one 20-slice chunk.
const std::string kPictureProfile =
    profileDoc("name=\"pic\" encode-mode=\"picture\" gamma=\"2.3\"",
               "<iw44 id=\"background\" intent=\"BG44\" subsample=\"1\"><chunk-config slices=\"20\" bytes=\"0\"/></iw44>");

TEST(ProfileCli, ProfileSettingsReachThePages) {
  TempDir dir;
  // A 600x400 gradient gives the picture mode a smooth colour image for its background layer.
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 600x400 gradient:'#f6efe0'-'#203050' -depth 8 "
                  "png24:grad.png"));
  writeText(dir.file("p.xml"), kPictureProfile);

  const RunResult r = runPixfold(dir.path(), {"-profxml", "p.xml", "grad.png", "xml.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // dumpDocument reads the document's forms; one form means the single input made exactly one
  // page.
  const std::vector<DumpForm> forms = dumpDocument(dir.file("xml.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_NE(forms[0].find("INFO"), nullptr);
  EXPECT_NE(forms[0].find("INFO")->text.find("gamma=2.3"), std::string::npos) << forms[0].find("INFO")->text;
  ASSERT_EQ(forms[0].count("BG44"), 1);
  // The profile's one chunk-config gives exactly one BG44 chunk; its dump text must carry "#1,"
  // and parseSlices must read back the 20 slices the chunk-config asks for.
  EXPECT_NE(forms[0].find("BG44")->text.find("#1,"), std::string::npos) << forms[0].find("BG44")->text;
  EXPECT_EQ(parseSlices(forms[0].find("BG44")->text), 20);

  // The same profile from a repository: the same document, the repository left as it was.
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  const std::string repository = shared + "/defaults.dprepo";
  // The declaration line of kPictureProfile is cut off at "<profile" and the rest is wrapped in a
  // repository element, so the repository holds the very profile p.xml holds.
  const std::string repositoryText = std::string("<?xml version=\"1.0\"?>\n<repository xmlns=\"") + kNamespace + "\">" +
                                     kPictureProfile.substr(kPictureProfile.find("<profile")) + "</repository>\n";
  writeText(repository, repositoryText);
  {
    ScopedEnv env("ORV_SHARED_DATA_DIR", shared);
    const RunResult named = runPixfold(dir.path(), {"-profile", "pic", "grad.png", "named.djvu"});
    ASSERT_EQ(named.exitCode, 0) << named.out;
    // Byte-for-byte equality shows that loading by name from the repository and loading from the
    // file give identical settings.
    EXPECT_EQ(readFile(dir.file("named.djvu")), readFile(dir.file("xml.djvu")));
    // Reading a profile by name must leave the repository's bytes untouched.
    EXPECT_EQ(readFile(repository), std::vector<uint8_t>(repositoryText.begin(), repositoryText.end()));

    // An unknown name ends the run with exit code 1 and the not-found message, creates no output,
    // and still leaves the repository as it was.
    const RunResult missing = runPixfold(dir.path(), {"-profile", "nosuch", "grad.png", "missing.djvu"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("No profile by the name: \"nosuch\""), std::string::npos) << missing.out;
    EXPECT_FALSE(exists(dir.file("missing.djvu")));
    EXPECT_EQ(readFile(repository), std::vector<uint8_t>(repositoryText.begin(), repositoryText.end()));
  }

  // A later option changes the loaded mode: bitonal, so a mask and no colour layer.
  const RunResult bitonal = runPixfold(dir.path(), {"-profxml", "p.xml", "-bitonal", "grad.png", "bitonal.djvu"});
  // -bitonal comes after -profxml, so it replaces the profile's picture mode: the page must get a
  // Sjbz mask and no BG44 background.
  ASSERT_EQ(bitonal.exitCode, 0) << bitonal.out;
  const std::vector<DumpForm> b = dumpDocument(dir.file("bitonal.djvu"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].count("Sjbz"), 1) << b[0].ids();
  EXPECT_EQ(b[0].count("BG44"), 0) << b[0].ids();
}

TEST(ProfileCli, AForegroundWithoutAnIntentIsCodedAsAForeground) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "scan.png"));
  writeText(dir.file("fg.xml"), profileDoc("name=\"fg\"", "<iw44 id=\"foreground\" quality=\"60\"/>"));
  // The profile sets quality on the foreground layer but names no intent; the run must code that
  // layer as FG44 and give no warning that two layers share a chunk id.
  const RunResult r = runPixfold(dir.path(), {"-profxml", "fg.xml", "-doc", "scan.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("share the chunk id"), std::string::npos) << r.out;
  const std::vector<DumpForm> forms = dumpDocument(dir.file("out.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].count("FG44"), 1) << forms[0].ids();
  EXPECT_GE(forms[0].count("BG44"), 1) << forms[0].ids();
  Image page;
  EXPECT_TRUE(renderPage(dir.file("out.djvu"), 1, &page));
  // The rendered page size checks that the layers decode to a whole page.
  EXPECT_EQ(page.width, 300u);
  EXPECT_EQ(page.height, 400u);
}

// Naming the built-in profile with an empty shared folder still makes a repository file, holding
// only an empty repository element.
TEST(ProfileCli, TheBuiltInProfileInAnEmptyFolderLeavesAnEmptyRepository) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "scan.png"));
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ScopedEnv env("ORV_SHARED_DATA_DIR", shared);
  const RunResult r = runPixfold(dir.path(), {"-profile", "sdk_default", "scan.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::vector<uint8_t> text = readFile(shared + "/defaults.dprepo");
  // The expected text is exact, including the standalone declaration and the lone newline inside
  // the element.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<repository xmlns=\"") +
                kNamespace + "\">\n</repository>\n");
  EXPECT_TRUE(orv_test::xmllintAccepts(shared + "/defaults.dprepo"));
  // No working file may be left beside the repository once it has been written.
  EXPECT_FALSE(hasWorkingFile(shared));
}

}  // namespace
}  // namespace pixfold_test

namespace pixfold_test {
namespace {

// lstat does not follow links, so a symbolic link to a folder counts as no folder, and a missing
// path gives false.
bool isFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lines of the output that start with "Error:".
int errorLines(const std::string& out) {
  // The scan moves from one line start to the next; text after the last newline is checked before
  // the loop ends, so "x\nError: a\nError: b" counts 2, while "x Error:" counts 0.
  int n = 0;
  for (size_t at = 0; at < out.size();) {
    if (out.compare(at, 6, "Error:") == 0) ++n;
    const size_t next = out.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return n;
}

// One bad profile source: a label for the trace, the name given to the converter, a maker for the
// file, and text the error line must contain.
struct HostileFile {
  const char* what;
  std::string name;                                 // as given to -profxml
  std::function<void(const std::string&)> make;     // makes the file at a path (null: nothing made)
  const char* reason;                               // part of the error line
};

// Each bad source must end the run before any page, with exactly one error line, and must leave
// both the output path and, for made files, the repository as they were.
TEST(ProfileHostile, BadProfileFilesEndTheRunAndLoseNothing) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  // Turns fixed text into a maker; the text is captured by value so each maker keeps its own copy.
  auto text = [](const std::string& t) { return [t](const std::string& p) { writeText(p, t); }; };
  // a0 holds 16 characters and each of a1 to a11 refers to the one before it ten times, so a11
  // would expand to 16 × 10^11 characters if entities were expanded.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY a0 \"xxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>\n<profile xmlns=\"" + std::string(kNamespace) + "\" name=\"&a11;\"/>\n";
  // The cut-file case keeps the first half of this minimal valid profile, leaving a document that
  // stops partway.
  const std::string good = profileDoc("name=\"a\"");
  const std::vector<HostileFile> files = {
      {"an entity bomb", "bomb.xml", text(bomb), "bomb.xml"},
      {"a cut file", "cut.xml", text(good.substr(0, good.size() / 2)), "cut.xml"},
      {"a Latin-1 byte", "latin1.xml", text(profileDoc("name=\"caf\xE9\"")), "latin1.xml"},
      {"a reference to character 1", "ref1.xml", text(profileDoc("name=\"a&#1;\"")), "ref1.xml"},
      {"an empty file", "empty.xml", text(""), "empty.xml"},
      {"a foreign namespace", "foreign.xml", text("<profile xmlns=\"urn:other/profile/\" name=\"a\"/>"),
       "foreign.xml: No XML root element!"},
      {"a file over the limit", "big.xml",
       [&](const std::string& p) { writeText(p, good + "<!--" + std::string(16u << 20, ' ') + "-->\n"); },
       "big.xml: larger than 16777216 bytes"},
      {"a directory", "folder.xml", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "folder.xml"},
      {"a missing file", "missing.xml", nullptr, "missing.xml"},
      {"a refused connection", "http://127.0.0.1:1/p.xml", nullptr, "127.0.0.1:1"},
  };
  // An existing output is an earlier run's document.
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "old.djvu"}).exitCode, 0);
  // These bytes are what an existing output must still hold after a failed run.
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  for (size_t i = 0; i < files.size(); ++i) {
    const HostileFile& f = files[i];
    SCOPED_TRACE(f.what);
    // A null maker (the missing file and the URL) makes nothing, so the converter meets a path
    // that is not there.
    if (f.make) f.make(dir.file(f.name));
    // Every other case finds an existing output.
    {
      // Odd indices (the cut file, the character-1 reference, the foreign namespace and so on)
      // start with the earlier document in place; even ones start with no output.
      const bool existing = i % 2 == 1;
      const std::string out = dir.file("out.djvu");
      // The result of unlink is ignored: it only clears what the previous case left, and there may
      // be nothing to clear.
      unlink(out.c_str());
      if (existing) writeFile(out, old);
      const RunResult r = runPixfold(dir.path(), {"-profxml", f.name, "a.png", "out.djvu"});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(errorLines(r.out), 1) << r.out;
      EXPECT_NE(r.out.find(f.reason), std::string::npos) << r.out;
      // No "Processing:" line means the refusal came before any page was started.
      EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
      if (existing) {
        EXPECT_EQ(readFile(out), old);
      } else {
        EXPECT_FALSE(exists(out));
      }
      EXPECT_FALSE(hasWorkingFile(dir.path()));
    }
    // The same bytes as the repository: -profile fails and the file stays as it was.
    if (!f.make) continue;
    const std::string shared = dir.file("shared");
    // The shared folder is made fresh for each case and removed at the end, so mkdir fails if the
    // earlier case did not clean up.
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string repository = shared + "/defaults.dprepo";
    // The same maker builds the repository, so in the directory case defaults.dprepo is itself a
    // folder.
    f.make(repository);
    const bool folder = isFolder(repository);
    // A folder has no bytes to compare; only its kind is checked afterwards.
    const std::vector<uint8_t> before = folder ? std::vector<uint8_t>() : readFile(repository);
    {
      ScopedEnv env("ORV_SHARED_DATA_DIR", shared);
      const RunResult r = runPixfold(dir.path(), {"-profile", "a", "a.png", "out.djvu"});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("No profile by the name: \"a\" (the repository did not load whole: "), std::string::npos)
          << r.out;
      // The same reason, naming the repository.
      const std::string reason = std::string(f.reason).replace(0, f.name.size(), repository);
      EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
    }
    EXPECT_EQ(isFolder(repository), folder);
    if (!folder) {
      EXPECT_EQ(readFile(repository), before);
    }
    // The shared folder must hold only the repository: no backup, working or replacement file.
    EXPECT_EQ(listFolder(shared), std::vector<std::string>{"defaults.dprepo"});
    // Removing the folder lets the next case's mkdir succeed.
    ASSERT_EQ(std::system(("rm -rf " + quote(shared)).c_str()), 0);
  }
}

// The line of the output that starts with "Error:", or the empty text.
std::string errorLine(const std::string& out) {
  // This finds the first "Error:" anywhere, not only at a line start; when no newline follows, the
  // length npos - at makes substr take the rest of the text.
  const size_t at = out.find("Error:");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// The profiles are pasted in raw after a newline, so each one should end with its own newline for
// the closing tag to stand on its own line.
std::string repositoryOf(const std::string& profiles) {
  return std::string("<?xml version=\"1.0\"?>\n<repository xmlns=\"") + kNamespace + "\">\n" + profiles +
         "</repository>\n";
}

// One profile value the encoders would refuse: a trace label, the profile's extra attributes and
// child elements, and the text the error line must contain.
struct RefusedValue {
  const char* what;
  std::string attributes;  // of the profile element, after its name
  std::string children;
  const char* text;        // what the error line says
};

// Values the encoders would refuse at every page end the run at the profile, through -profxml and
// through -profile: one error line naming the attribute, no page converted, no output.
TEST(ProfileHostile, ValuesTheEncodersRefuseEndTheRunBeforeAnyPage) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  std::string manyChunks;
  // 257 chunk-configs is one more than the 256 the error text allows.
  for (int i = 0; i < 257; ++i) manyChunks += "<chunk-config slices=\"1\"/>";
  const std::vector<RefusedValue> values = {
      {"quality 101", "", "<iw44 id=\"background\" quality=\"101\"/>", "quality should be in [0 100] range! (value=101)"},
      {"a chunk of 0 slices and 0 bytes", "", "<iw44 id=\"background\"><chunk-config slices=\"0\" bytes=\"0\"/></iw44>",
       "slices should be in [1 255] range when bytes is 0! (value=0)"},
      {"a chunk of 256 slices", "", "<iw44 id=\"foreground\"><chunk-config slices=\"256\"/></iw44>",
       "slices should be in [0 255] range! (value=256)"},
      {"257 chunk-configs", "", "<iw44 id=\"background\">" + manyChunks + "</iw44>",
       "chunk-config count should be in [0 256] range! (value=257)"},
      {"the background's intent on the foreground layer", "", "<iw44 id=\"foreground\" intent=\"BG44\"/>",
       "intent should be FG44 on a page's foreground! (value=BG44)"},
      {"the foreground's intent on the background layer", "encode-mode=\"fg44\"",
       "<iw44 id=\"background\" intent=\"FG44\"/>", "intent should be BG44 on a page's background! (value=FG44)"},
      {"block-size 2^31", "", "<segmenter block-size=\"2147483648\"/>",
       "block-size should be in [4 6425] range! (value=2147483648)"},
      {"cbcr-delay 200", "", "<iw44 id=\"foreground\" cbcr-delay=\"200\"/>",
       "cbcr-delay should be in [0 127] range! (value=200)"},
      {"upsample 65536", "upsample=\"65536\"", "", "upsample should be in [0 65535] range! (value=65536)"},
      {"JPEG-2000 options it cannot read", "flags=\"2\" jpx-params=\"tilewidth=x\"", "",
       "jpx-params: Invalid parameter: tilewidth=x"},
  };
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  const std::string repository = shared + "/defaults.dprepo";
  // The variable stays set for the whole test, so every -profile run reads the repository written
  // at the top of the loop.
  ScopedEnv env("ORV_SHARED_DATA_DIR", shared);
  for (const RefusedValue& v : values) {
    SCOPED_TRACE(v.what);
    // Inside the repository the profile element carries no xmlns; it takes the namespace from the
    // repository root that repositoryOf writes.
    const std::string element = "<profile name=\"mine\" " + v.attributes + ">" + v.children + "</profile>\n";
    writeText(dir.file("p.xml"), profileDoc("name=\"mine\" " + v.attributes, v.children));
    const std::string repositoryText = repositoryOf(element);
    writeText(repository, repositoryText);
    // Both ways of loading must refuse the same value with the same error text.
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"-profxml", "p.xml"}, std::vector<std::string>{"-profile", "mine"}}) {
      SCOPED_TRACE(option[0]);
      std::vector<std::string> args = option;
      // Two pages are given, so a refusal made page by page would show as more than one error line
      // or as a "Processing:" line.
      args.insert(args.end(), {"a.png", "a.png", "out.djvu"});
      const RunResult r = runPixfold(dir.path(), args);
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(errorLines(r.out), 1) << r.out;
      EXPECT_NE(errorLine(r.out).find(v.text), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
      EXPECT_FALSE(exists(dir.file("out.djvu")));
    }
    // Both runs, including the one that loaded by name, must leave the repository's bytes
    // untouched.
    EXPECT_EQ(readFile(repository), std::vector<uint8_t>(repositoryText.begin(), repositoryText.end()));
  }
}

// One layer and intent pairing, whether ddjvu should show that layer, the profile's mode, and an
// optional option that overrides that mode.
struct LayerIntent {
  const char* layer;    // the iw44 id
  const char* intent;
  // True only where the intent is the layer's own: FG44 on the foreground, BG44 on the background.
  bool shown;           // the page's own intent for the layer
  const char* mode;     // the profile's encode-mode
  const char* option;   // after -profxml, or null
};

// A page layer of another intent than the page's own (a photo, a thumbnail or a bare image chunk)
// renders white in ddjvu; the profile is refused before any page, naming the file, the attribute
// and the value. What is accepted ddjvu shows.
TEST(ProfileHostile, EveryPageLayerIsShownByDdjvuOrItsIntentRefused) {
  ASSERT_TRUE(requireTool("ddjvu"));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "scan.png"));
  uint32_t w = 0, h = 0;
  // The scan's RGB pixels are the reference the rendered page is compared with.
  const std::vector<uint8_t> scan = magickRgb(dir.file("scan.png"), 0, &w, &h);
  std::vector<LayerIntent> cases;
  // Two layers times six intents give twelve cases in mode fg44; exactly two of them, foreground
  // FG44 and background BG44, are expected to convert.
  for (const char* layer : {"foreground", "background"}) {
    for (const char* intent : {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"}) {
      const bool shown = std::string(intent) == (std::string(layer) == "foreground" ? "FG44" : "BG44");
      cases.push_back({layer, intent, shown, "fg44", nullptr});
    }
  }
  // A bitonal profile's layers are the pages' once a later option asks for them.
  cases.push_back({"background", "PM44", false, "bitonal", "-picture"});
  for (const LayerIntent& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " " + c.intent + " in mode " + c.mode);
    writeText(dir.file("p.xml"), profileDoc(std::string("name=\"p\" encode-mode=\"") + c.mode + "\"",
                                            std::string("<iw44 id=\"") + c.layer + "\" intent=\"" + c.intent + "\"/>"));
    std::vector<std::string> args = {"-profxml", "p.xml"};
    // The option comes after -profxml, so it replaces the profile's bitonal mode with picture and
    // makes the PM44 background layer the page's own.
    if (c.option) args.push_back(c.option);
    args.insert(args.end(), {"scan.png", "out.djvu"});
    const RunResult r = runPixfold(dir.path(), args);
    // An accepted profile must render as a three-channel page within 20 dB PSNR of the scan.
    if (c.shown) {
      ASSERT_EQ(r.exitCode, 0) << r.out;
      Image page;
      ASSERT_TRUE(renderPage(dir.file("out.djvu"), 1, &page));
      ASSERT_EQ(page.channels, 3u);
      EXPECT_GE(psnr(page.pixels, scan), 20.0);
      // The output is removed so that the following refused case can check that no output exists.
      ASSERT_EQ(unlink(dir.file("out.djvu").c_str()), 0);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(errorLines(r.out), 1) << r.out;
    const std::string line = errorLine(r.out);
    // The error line must name the profile file and its intent rule, the layer, and the refused
    // value.
    for (const std::string& part : {dir.file("p.xml") + ": intent should be ", std::string(c.layer),
                                    "(value=" + std::string(c.intent) + ")"}) {
      EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir.file("out.djvu")));
  }
}

// The values next to the bounds are the encoders' own: a document page coded with all of them
// at once decodes.
TEST(ProfileHostile, ValuesAtTheBoundsConvertAndDecode) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  std::string chunks;
  // 255 chunks of one slice plus a last chunk of 255 slices with bytes 0 give 256 chunk-configs,
  // the most allowed, and reach the top of the slice range in the same profile.
  for (int i = 0; i < 255; ++i) chunks += "<chunk-config slices=\"1\"/>";
  chunks += "<chunk-config slices=\"255\" bytes=\"0\"/>";
  writeText(dir.file("p.xml"),
            profileDoc("name=\"edge\" encode-mode=\"fg44\"",
                       "<iw44 id=\"foreground\" cbcr-delay=\"127\" quality=\"100\"/>"
                       "<iw44 id=\"background\">" + chunks + "</iw44><segmenter block-size=\"64\"/>"));
  const RunResult r = runPixfold(dir.path(), {"-profxml", "p.xml", "a.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::vector<DumpForm> forms = dumpDocument(dir.file("out.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].count("FG44"), 1) << forms[0].ids();
  // At least 100 BG44 chunks shows that the long chunk list reached the encoder rather than being
  // cut short.
  EXPECT_GE(forms[0].count("BG44"), 100) << forms[0].ids();
  Image page;
  EXPECT_TRUE(renderPage(dir.file("out.djvu"), 1, &page));
  EXPECT_EQ(page.width, 300u);
}

// One damaged repository: a label, a maker, the reason expected after the not-found text, and
// whether to run without root's rights.
struct DamagedRepository {
  const char* what;
  std::function<void(const std::string&)> make;  // makes the repository at a path
  const char* reason;                              // in the error line, after the not-found text
  // A mode-0 file is still readable by root, so that case needs an unprivileged user to see
  // "Permission denied".
  bool asOtherUser = false;                        // run as an unprivileged user when the test runs as root
};

// A repository that did not load whole is named with the reason in the line that says the profile
// is not there; the file is left exactly as it was.
TEST(ProfileHostile, ARepositoryThatDidNotLoadWholeIsNamedWithItsReason) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  // A whole repository with two profiles; the first case cuts it just before the second profile,
  // so the document stops with its root element still open.
  const std::string whole = repositoryOf("\t<profile name=\"mine\" gamma=\"2.5\"/>\n\t<profile name=\"two\"/>\n");
  writeText(dir.file("good.dprepo"), whole);
  auto text = [](const std::string& t) { return [t](const std::string& p) { writeText(p, t); }; };
  const std::vector<DamagedRepository> cases = {
      {"whole up to the start of its second profile", text(whole.substr(0, whole.find("\t<profile name=\"two\""))),
       "XML error: no element found"},
      {"PNG bytes", [&](const std::string& p) { writeFile(p, readFile(dir.file("a.png"))); }, "XML error: not well-formed"},
      {"a symbolic link to a good repository",
       [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("good.dprepo").c_str(), p.c_str()), 0); },
       "a symbolic link, which is not followed"},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "a folder, not a file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
      {"a file its reader may not read",
       [&](const std::string& p) {
         writeText(p, whole);
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       },
       "Permission denied", true},
      {"a first profile with subsample 99",
       text(repositoryOf("<profile name=\"mine\"><iw44 id=\"background\" subsample=\"99\"/></profile>")),
       "subsample should be in [1 12] range! (value=99)"},
  };
  // The unprivileged run reads the input and writes into a folder of its own.
  const bool root = geteuid() == 0;
  // Only root needs setpriv, since only root has to drop its rights for the permission case.
  if (root) {
    ASSERT_TRUE(requireTool("setpriv"));
  }
  const std::string work = dir.file("work");
  // chmod follows mkdir because the umask may take bits off the 0777 given to mkdir; the
  // unprivileged user must be able to write here.
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  ASSERT_EQ(chmod(work.c_str(), 0777), 0);
  // The temporary folder must be searchable by others so the unprivileged user can reach a.png and
  // the work folder.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string shared = dir.file("shared");
  for (const DamagedRepository& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string repository = shared + "/defaults.dprepo";
    c.make(repository);
    struct stat before;
    ASSERT_EQ(lstat(repository.c_str(), &before), 0);
    // Only regular files the test itself can read have bytes to compare; the link, folder and
    // FIFO, and the mode-0 file when not root, are checked by lstat alone.
    const bool readable = S_ISREG(before.st_mode) && access(repository.c_str(), R_OK) == 0;
    const std::vector<uint8_t> bytes = readable ? readFile(repository) : std::vector<uint8_t>();
    std::string command = "cd " + quote(work) + " && ";
    // 65534 is used as both user and group with supplementary groups cleared; a non-root test
    // already lacks read access to the mode-0 file.
    if (c.asOtherUser && root) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The input is given by absolute path while the output lands in the work folder, which must
    // stay empty.
    command += quote(PIXFOLD_EXE) + " -profile mine " + quote(dir.file("a.png")) + " out.djvu";
    std::string out;
    int exitCode = -1;
    {
      ScopedEnv env("ORV_SHARED_DATA_DIR", shared);
      // The variable is set only around this call, so the command, and setpriv's child with it,
      // inherits it.
      exitCode = orv_test::runCapture(command, &out);
    }
    EXPECT_EQ(exitCode, 1) << out;
    EXPECT_EQ(errorLines(out), 1) << out;
    const std::string line = errorLine(out);
    EXPECT_NE(line.find("No profile by the name: \"mine\" (the repository did not load whole: "), std::string::npos)
        << out;
    // The error line names the repository path, not just the profile name.
    EXPECT_NE(line.find(repository), std::string::npos) << out;
    EXPECT_NE(line.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("Processing:"), std::string::npos) << out;
    struct stat after;
    // lstat is used again so a symbolic link is compared as a link; equal mode, mtime and size
    // show it was not replaced, rewritten or followed.
    ASSERT_EQ(lstat(repository.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(after.st_size, before.st_size);
    if (readable) {
      EXPECT_EQ(readFile(repository), bytes);
    }
    EXPECT_EQ(listFolder(shared), std::vector<std::string>{"defaults.dprepo"});
    // An empty work folder shows no output and no partial file was left.
    EXPECT_EQ(listFolder(work), std::vector<std::string>{});
    ASSERT_EQ(std::system(("rm -rf " + quote(shared)).c_str()), 0);
  }
  // The good repository behind the symbolic link must also be untouched, so nothing was written
  // through the link.
  EXPECT_EQ(readFile(dir.file("good.dprepo")), std::vector<uint8_t>(whole.begin(), whole.end()));
}

}  // namespace
}  // namespace pixfold_test
