// The profile repository: loading, the save rule, installing, renaming and removing, names that
// would break the file, and files it could not read whole, which it never writes over.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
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
using Orvane::SimpleArray;
using Orvane::String;
using Orvane::DjVu::Profile;
using Orvane::DjVu::ProfileRepository;

// Copies the names the repository reports into std::string in the order listNames gives them. The
// tests below expect byte order, so "a" comes before "sdk_default" and "?" comes before "a--b".
std::vector<std::string> namesOf(const ProfileRepository* r) {
  SimpleArray<String> names;
  r->listNames(names);
  std::vector<std::string> out;
  for (const String& n : names) out.push_back(str(n));
  return out;
}

// Leaves out "." and "..", then sorts, so two listings of the same folder compare equal whatever
// order readdir returns. A folder that cannot be opened gives an empty list.
std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link is reported as a link rather than as its target. A path that does
// not exist gives false.
bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the access and modification times to the same value, so the mtime checks that follow
// compare against a known value. Any failure stops the test.
void setMtime(const std::string& path, time_t t) {
  const utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Writes a standalone profile document and parses it. The result belongs to no repository, which
// is the state installProfile needs to take it in (see the second install, which is ignored).
AutoPtr<Profile> profileFile(const std::string& path, const std::string& attributes, const std::string& children = "") {
  writeText(path, profileDoc(attributes, children));
  return Profile::createFromXmlFile(str(path));
}

// The tests read gamma back as ten times the attribute. Here "2.5" is read as 25; elsewhere "4"
// gives 40, "3" gives 30, "0.3" gives 3 and "5" gives 50. "dict-freq" only gives profile "b" a
// field of its own.
const std::string kTwoProfiles = repositoryDoc("<profile name=\"a\" gamma=\"2.5\"/><profile name=\"b\" dict-freq=\"0\"/>");

// With no file on disk, the repository lists only the built-in profile. On release it still writes
// an empty repository file, although isModified stayed false.
TEST(RepositoryCases, NoFileGivesTheBuiltInProfileAndAnEmptyRepositoryFile) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/defaults.dprepo";
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
    EXPECT_EQ(namesOf(r.get()), std::vector<std::string>{"sdk_default"});
    AutoPtr<Profile> builtIn = r->loadProfile(str("sdk_default"));
    EXPECT_TRUE(builtIn->isReadOnly());
    EXPECT_TRUE(builtIn->isFromRepository());
    const Profile* constBuiltIn = builtIn.get();
    EXPECT_TRUE(constBuiltIn->getSettings() == Profile::Settings());
    EXPECT_EQ(str(builtIn->getDescription()),
              "This profile is SDK embedded profile and only loaded if there's no defaults.dprepo file installed.");
    // The built-in profile is read-only, so removing it fails with errNotPermitted and leaves the
    // repository unmodified.
    orv_test::expectError([&] { r->removeProfile(str("sdk_default")); }, Orvane::errNotPermitted,
                          "This profile is read-only!");
    EXPECT_FALSE(r->isModified());
  }
  // The written declaration carries standalone="yes", which the hand-made input documents lack.
  // This is the exact text of an empty repository.
  EXPECT_EQ(readText(repo), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                        "<repository xmlns=\"") + kNamespace + "\">\n</repository>\n");
  EXPECT_TRUE(xmllintAccepts(repo));
  AutoPtr<ProfileRepository> again = ProfileRepository::create(str(repo));
  // The empty repository file holds no profiles, so reopening it again falls back to the built-in
  // profile.
  EXPECT_EQ(namesOf(again.get()), std::vector<std::string>{"sdk_default"});
}

TEST(RepositoryCases, LoadingInstallingRenamingRemoving) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/r.dprepo";
  writeText(repo, kTwoProfiles);
  // A fixed past mtime lets the test tell a rewrite from no rewrite, and lets it make the file
  // "newer" later by moving the time forward.
  setMtime(repo, 1000000000);
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
    EXPECT_EQ(namesOf(r.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(r->isFileNewer());
    // Saving with nothing changed still reports success; the check after the block shows the file
    // was neither rewritten nor touched.
    EXPECT_TRUE(r->save());
  }
  // Released unchanged: not rewritten.
  EXPECT_EQ(readText(repo), kTwoProfiles);
  EXPECT_EQ(mtimeOf(repo), 1000000000);

  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
  // Moving the mtime forward after the repository has loaded makes isFileNewer true. The
  // repository compares against the time it saw when it read the file.
  setMtime(repo, 1000000100);
  EXPECT_TRUE(r->isFileNewer());
  orv_test::expectError([&] { r->loadProfile(str("q")); }, Orvane::errNotFound, "No profile by the name: \"q\"");
  AutoPtr<Profile> out;
  // The out-parameter form of loadProfile reports a missing name with a different, shorter message
  // than the returning form.
  orv_test::expectError([&] { r->loadProfile(str("q"), out); }, Orvane::errNotFound, "No such profile!");
  r->loadProfile(str("b"), out);
  EXPECT_EQ(str(out->getName()), "b");

  AutoPtr<Profile> x = profileFile(dir.path() + "/x.xml", "name=\"from-file\" gamma=\"4\"");
  // Installing renames the profile to the given name and marks both the profile and the repository
  // modified.
  r->installProfile(x.get(), str("x"));
  EXPECT_EQ(str(x->getName()), "x");
  EXPECT_TRUE(x->isFromRepository());
  EXPECT_TRUE(x->isModified());
  EXPECT_TRUE(r->isModified());
  // Already in a repository: left alone.
  r->installProfile(x.get(), str("y"));
  EXPECT_FALSE(r->hasProfile(str("y")));
  AutoPtr<Profile> other = profileFile(dir.path() + "/o.xml", "name=\"o\"");
  orv_test::expectError([&] { r->installProfile(other.get(), str("a")); }, Orvane::errAlreadyExists,
                        "Profile by the name \"a\" already exists!");
  // A successful save clears the modified flag on the repository and on each installed profile.
  EXPECT_TRUE(r->save());
  EXPECT_FALSE(x->isModified());
  EXPECT_FALSE(r->isModified());
  EXPECT_TRUE(xmllintAccepts(repo));

  // Renaming a profile to its own name counts as a clash with an existing name.
  orv_test::expectError([&] { r->renameProfile(str("a"), str("a")); }, Orvane::errAlreadyExists,
                        "Profile by the name already exists!");
  orv_test::expectError([&] { r->renameProfile(str("q"), str("z")); }, Orvane::errNotFound, "No such profile!");
  orv_test::expectError([&] { r->removeProfile(str("q")); }, Orvane::errNotFound, "No such profile!");
  r->renameProfile(str("a"), str("c"));
  r->removeProfile(str("b"));
  EXPECT_EQ(namesOf(r.get()), (std::vector<std::string>{"c", "x"}));
  EXPECT_TRUE(r->save());
  AutoPtr<ProfileRepository> reread = ProfileRepository::create(str(repo));
  EXPECT_EQ(namesOf(reread.get()), (std::vector<std::string>{"c", "x"}));
  const Profile* c = reread->loadProfile(str("c")).get();
  // "a" was renamed to "c" but keeps its settings: gamma "2.5" read as 25.
  EXPECT_EQ(c->getSettings().params.gamma, 25u);
  const Profile* xx = reread->loadProfile(str("x")).get();
  EXPECT_EQ(xx->getSettings().params.gamma, 40u);
}

TEST(RepositoryCases, ABadSecondProfileLeavesTheFirstAndASingleProfileFileIsRewritten) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/r.dprepo";
  // Profile "b" has a background subsample of 13, outside the range of 1 to 12. Loading stops
  // there, and "a", which came before it, stays.
  writeText(repo, repositoryDoc("<profile name=\"a\"/><profile name=\"b\"><iw44 id=\"background\" subsample=\"13\"/>"
                                "</profile>"));
  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
  EXPECT_EQ(namesOf(r.get()), std::vector<std::string>{"a"});

  // A file whose root is a single profile loads as a repository holding that one profile. On
  // release it is rewritten with a repository root.
  const std::string single = dir.path() + "/single.dprepo";
  writeText(single, profileDoc("name=\"only\" gamma=\"3\""));
  {
    AutoPtr<ProfileRepository> s = ProfileRepository::create(str(single));
    EXPECT_EQ(namesOf(s.get()), std::vector<std::string>{"only"});
  }
  EXPECT_NE(readText(single).find("<repository xmlns="), std::string::npos) << readText(single);
  EXPECT_TRUE(xmllintAccepts(single));
  AutoPtr<ProfileRepository> s = ProfileRepository::create(str(single));
  const Profile* only = s->loadProfile(str("only")).get();
  // The single profile survived the rewrite: gamma "3" read as 30.
  EXPECT_EQ(only->getSettings().params.gamma, 30u);
}

TEST(RepositoryCases, NamesThatWouldBreakTheFileReloadAsTheyWere) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/r.dprepo";
  // Each name is awkward for the written file: a double dash, text that would close an XML comment
  // and open a profile element, a byte that is not valid UTF-8, and a trailing dash.
  const std::vector<std::string> names = {"a--b", "x --><profile name=\"evil\"/><!--", "\xFF", "trailing-"};
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
    AutoPtr<Profile> base = profileFile(dir.path() + "/p.xml", "name=\"p\"");
    // Each name gets its own clone, because a profile already installed into a repository is not
    // installed again.
    for (const std::string& n : names) r->installProfile(base->clone(str(n)).get(), str(n));
    EXPECT_TRUE(r->save());
  }
  EXPECT_TRUE(xmllintAccepts(repo)) << readText(repo);
  // The name is also written into an XML comment. There the second dash of "--" is escaped as a
  // character reference, so the comment stays valid.
  EXPECT_NE(readText(repo).find("<!-- a-&#45;b -->"), std::string::npos) << readText(repo);
  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
  // Every name reloads unchanged except "\xFF", which is not valid UTF-8 and comes back as "?".
  // "?" sorts first because its byte is below "a".
  EXPECT_EQ(namesOf(r.get()),
            (std::vector<std::string>{"?", "a--b", "trailing-", "x --><profile name=\"evil\"/><!--"}));
}

TEST(RepositoryCases, AProfileNamedSdkDefaultIsKept) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/r.dprepo";
  // A profile in the file named "sdk_default" takes the place of the built-in profile instead of
  // being hidden by it. Its gamma "0.3" is read as 3.
  writeText(repo, repositoryDoc("<profile name=\"sdk_default\" gamma=\"0.3\"/><profile name=\"z\"/>"));
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
    EXPECT_EQ(namesOf(r.get()), (std::vector<std::string>{"sdk_default", "z"}));
    // loadProfile hands out the repository's own profile, so changing its description marks the
    // repository modified.
    r->loadProfile(str("z"))->setDescription(str("changed"));
    EXPECT_TRUE(r->isModified());
    // The flags change is done through a temporary and still reaches the file (flags read back as
    // 1), again showing the stored profile is not a copy.
    r->loadProfile(str("sdk_default"))->getSettings().params.flags = 1;
    EXPECT_TRUE(r->save());
  }
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
    EXPECT_EQ(namesOf(r.get()), (std::vector<std::string>{"sdk_default", "z"}));
    const Profile* kept = r->loadProfile(str("sdk_default")).get();
    EXPECT_EQ(kept->getSettings().params.gamma, 3u);
    EXPECT_EQ(kept->getSettings().params.flags, 1u);
  }
  // Installed under that name into a repository that holds other profiles: written as well.
  const std::string second = dir.path() + "/second.dprepo";
  writeText(second, kTwoProfiles);
  {
    AutoPtr<ProfileRepository> r = ProfileRepository::create(str(second));
    AutoPtr<Profile> p = profileFile(dir.path() + "/p.xml", "name=\"p\" gamma=\"5\"");
    // Installing under the name "sdk_default" into a repository with other profiles is saved like
    // any other name. Gamma "5" reads back as 50.
    r->installProfile(p.get(), str("sdk_default"));
    EXPECT_TRUE(r->save());
  }
  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(second));
  EXPECT_EQ(namesOf(r.get()), (std::vector<std::string>{"a", "b", "sdk_default"}));
  const Profile* installed = r->loadProfile(str("sdk_default")).get();
  EXPECT_EQ(installed->getSettings().params.gamma, 50u);
}

TEST(RepositoryCases, AValueTheFormatCannotHoldFailsTheSave) {
  orv_test::TempDir dir;
  const std::string repo = dir.path() + "/r.dprepo";
  writeText(repo, kTwoProfiles);
  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
  AutoPtr<Profile> p = profileFile(dir.path() + "/p.xml", "name=\"p\"");
  // 13 is outside the subsample range of 1 to 12, which the format cannot hold.
  p->getSettings().params.bgSubsample = 13;
  // An empty name installs the profile under its own name, "p", as the reread listing shows.
  r->installProfile(p.get(), String());
  // The save fails by returning false, not by throwing, and the file on disk stays as it was.
  EXPECT_FALSE(r->save());
  EXPECT_EQ(readText(repo), kTwoProfiles);
  // Exporting the same content throws the validation error that save only reports as false.
  orv_test::expectError([&] { r->exportToFile(str(dir.path() + "/export.dprepo")); }, Orvane::errInvalidParam,
                        "subsample should be in [1 12] range! (value=13)");
  // The repository holds this same profile object, so fixing it in place is enough for the next
  // save to succeed.
  p->getSettings().params.bgSubsample = 3;
  EXPECT_TRUE(r->save());
  AutoPtr<ProfileRepository> reread = ProfileRepository::create(str(repo));
  EXPECT_EQ(namesOf(reread.get()), (std::vector<std::string>{"a", "b", "p"}));
}

// One damaged-file case. "what" labels the trace; "names" is what the repository lists after
// loading it.
struct DamagedFile {
  const char* what;
  std::vector<std::string> names;  // what the repository lists
  const char* reason;              // why it did not load whole, %s standing for the file
};

// Each case puts a damaged defaults.dprepo into a fresh folder. The test then checks that loading,
// saving unchanged, and saving after an install each leave untouched the file bytes, whether it is
// a link, the link's target, and the folder listing.
TEST(RepositoryNoLoss, AFileNotReadWholeIsNeverWritten) {
  orv_test::TempDir dir;
  const std::string good = dir.path() + "/good.dprepo";
  writeText(good, kTwoProfiles);
  const std::string foreign = std::string("<?xml version=\"1.0\"?>\n<other xmlns=\"") + kNamespace +
                              "\"><profile name=\"a\"/></other>\n";
  // Each case pairs its expectations with a function that creates the damaged path.
  const std::vector<std::pair<DamagedFile, std::function<void(const std::string&)>>> cases = {
      {{"a, b with subsample 13, c", {"a"}, "%s: subsample should be in [1 12] range! (value=13)"},
       [](const std::string& p) {
         // "a" loads, "b" fails its range check, and "c" past it is lost, so looking up "c"
         // reports why the file did not load whole.
         writeText(p, repositoryDoc("<profile name=\"a\"/><profile name=\"b\"><iw44 id=\"background\" "
                                    "subsample=\"13\"/></profile><profile name=\"c\"/>"));
       }},
      {{"a cut copy", {"sdk_default"}, "%s(2) : XML error: unclosed token"},
       [](const std::string& p) { writeText(p, kTwoProfiles.substr(0, kTwoProfiles.size() - 40)); }},
      {{"an empty file", {"sdk_default"}, "%s(1) : XML error: no element found"},
       [](const std::string& p) { writeText(p, ""); }},
      {{"a foreign root", {"sdk_default"}, "%s: its root element profile/#other is neither a repository nor a profile"},
       [&](const std::string& p) { writeText(p, foreign); }},
      {{"a root of another namespace", {"sdk_default"}, "%s: No XML root element!"},
       [](const std::string& p) { writeText(p, "<repository xmlns=\"urn:other\"><profile name=\"a\"/></repository>"); }},
      {{"a link to a good file", {"sdk_default"}, "%s: a symbolic link, which is not followed"},
       [&](const std::string& p) { ASSERT_EQ(symlink(good.c_str(), p.c_str()), 0); }},
      {{"a directory", {"sdk_default"}, "%s: a folder, not a file"}, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
  };
  for (const auto& [c, make] : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.path() + "/case";
    // A fresh folder for each case. The assert fails if the previous case's folder was not
    // removed.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string repo = folder + "/defaults.dprepo";
    make(repo);
    // The baseline contents. For the link case this reads the good file through the link.
    const std::string before = readText(repo);
    const bool link = isLink(repo);
    // Catches any stray file the repository might create next to the damaged one, such as a
    // temporary or a replacement.
    const std::vector<std::string> listing = listFolder(folder);
    auto unchanged = [&] {
      EXPECT_EQ(readText(repo), before);
      EXPECT_EQ(isLink(repo), link);
      EXPECT_EQ(readText(good), kTwoProfiles);
      EXPECT_EQ(listFolder(folder), listing);
    };
    {
      AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
      EXPECT_EQ(namesOf(r.get()), c.names);
      // A profile it does not hold may be past the damage: both lookups say why the file did not load.
      std::string reason = c.reason;
      // Puts the repository path in place of "%s" in the expected reason.
      reason.replace(reason.find("%s"), 2, repo);
      const std::string because = " (the repository did not load whole: " + reason + ")";
      AutoPtr<Profile> out;
      orv_test::expectError([&] { r->loadProfile(str("c")); }, Orvane::errNotFound,
                            "No profile by the name: \"c\"" + because);
      orv_test::expectError([&] { r->loadProfile(str("c"), out); }, Orvane::errNotFound, "No such profile!" + because);
    }
    unchanged();
    {
      AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
      // Saving with nothing changed is refused as well, because the file did not load whole.
      EXPECT_FALSE(r->save());
    }
    unchanged();
    {
      AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
      AutoPtr<Profile> p = profileFile(dir.path() + "/p.xml", "name=\"p\"");
      r->installProfile(p.get(), str("new"));
      // An install makes the repository modified, yet the save is still refused.
      EXPECT_FALSE(r->save());
    }
    unchanged();
    // rm -rf, since the case path may be a directory or a link as well as a file.
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  }
  // Once the file reads whole again, the repository writes it.
  const std::string repo = dir.path() + "/later.dprepo";
  // An empty file is damaged too (no element found), so the save after the install fails.
  writeText(repo, "");
  AutoPtr<ProfileRepository> r = ProfileRepository::create(str(repo));
  AutoPtr<Profile> p = profileFile(dir.path() + "/p.xml", "name=\"p\"");
  r->installProfile(p.get(), String());
  EXPECT_FALSE(r->save());
  writeText(repo, kTwoProfiles);
  // Writing a good file and calling load() re-reads it. The earlier install of "p" is dropped,
  // which is why the reread lists only "a", "b" and "q".
  r->load();
  r->installProfile(profileFile(dir.path() + "/q.xml", "name=\"q\"").get(), String());
  EXPECT_TRUE(r->save());
  AutoPtr<ProfileRepository> reread = ProfileRepository::create(str(repo));
  EXPECT_EQ(namesOf(reread.get()), (std::vector<std::string>{"a", "b", "q"}));
}

}  // namespace
