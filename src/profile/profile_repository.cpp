// The profile repository: named profiles loaded from one XML file and written back when changed.
#include <map>

#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_win32util.h"
#include "profile/profile_impl.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane;
using Orvane::DjVu::ProfileRepository;

namespace {

constexpr const char kRepositoryFileName[] = "/defaults.dprepo";
constexpr const char kNoSuchProfile[] = "No such profile!";

String str(const char* text) { return String(Utf8Str(text)); }

class ProfileRepositoryImpl : public ProfileRepository {
 public:
  explicit ProfileRepositoryImpl(const String& path) : path_(path) {
    if (path_.isEmpty()) {
      // No shared data directory: no file is read or written (never one in "/").
      const String folder = Orvane_Win32::getSharedDataDirectory();
      if (!folder.isEmpty()) path_ = folder + str(kRepositoryFileName);
    }
    load();
  }

  ~ProfileRepositoryImpl() override { save(); }

  void load() override {
    profiles_.clear();
    loadedCount_ = 0;
    // Only a file read whole (or no file at all) may be written over later: what a damaged or
    // foreign file holds beyond the profiles read would be lost.
    loadedWhole_ = readFile();
    if (profiles_.empty()) profiles_[str(kBuiltInName)] = AutoPtr<Profile>(new ProfileImpl());
  }

  bool save() override {
    try {
      bool modified = false;
      const String text = repositoryText(profiles_, &modified);
      if (!modified && profiles_.size() == loadedCount_) return true;
      // A link at the path is not written through; the rollback storage would follow it.
      if (!loadedWhole_ || path_.isEmpty() || File::isSymbolicLink(path_)) return false;
      writeTextFile(path_, text);
      for (auto& entry : profiles_) entry.second->commit();
      loadedCount_ = uint32_t(profiles_.size());
      return true;
    } catch (...) {
      return false;
    }
  }

  bool isModified() const override {
    for (const auto& entry : profiles_) {
      if (!asImpl(entry.second)->isBuiltIn() && entry.second->isModified()) return true;
    }
    return false;
  }

  void exportToFile(const String& path) const override { writeTextFile(path, repositoryText(profiles_, nullptr)); }

  bool isFileNewer() const override {
    AutoPtr<DiskStorage> file = DiskStorage::create(FullPath(path_), kAccessRead, kDispositionDefault);
    return fileTime_ < file->getLastModified();
  }

  void listNames(SimpleArray<String>& names) const override {
    names.resize(0);
    for (const auto& entry : profiles_) names.add(entry.first);
  }

  AutoPtr<Profile> loadProfile(const String& name) const override {
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) {
      ORV_THROW("Orvane::DjVu::ProfileRepository::loadProfile", errNotFound,
                withLoadFailure(String::format("No profile by the name: \"%s\"", name.c_str())));
    }
    return it->second;
  }

  void loadProfile(const String& name, AutoPtr<Profile>& profile) const override {
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) {
      ORV_THROW("Orvane::DjVu::ProfileRepository::loadProfile", errNotFound, withLoadFailure(str(kNoSuchProfile)));
    }
    profile = it->second;
  }

  void installProfile(Profile* profile, const String& name) override {
    if (!profile) ORV_THROW("Orvane::DjVu::ProfileRepository::installProfile", errNullPointer, "No profile!");
    if (profile->isFromRepository()) return;
    const String key = name.isEmpty() ? profile->getName() : name;
    if (hasProfile(key)) {
      ORV_THROW("Orvane::DjVu::ProfileRepository::installProfile", errAlreadyExists,
                String::format("Profile by the name \"%s\" already exists!", key.c_str()));
    }
    ProfileImpl* impl = asProfileImpl(profile);
    profiles_[key] = AutoPtr<Profile>(profile);
    impl->setName(key);
    impl->setFromRepository(true);
    impl->setModified();
  }

  void removeProfile(const String& name) override {
    const auto it = find("Orvane::DjVu::ProfileRepository::removeProfile", name);
    ProfileImpl* impl = asImpl(it->second);
    throwIfReadOnly("Orvane::DjVu::ProfileRepository::removeProfile", impl);
    impl->setFromRepository(false);
    if (static_cast<const ProfileImpl*>(impl)->getSettings() != Profile::Settings()) impl->setModified();
    profiles_.erase(it);
  }

  bool hasProfile(const String& name) const override { return profiles_.count(name) != 0; }

  void renameProfile(const String& oldName, const String& newName) override {
    static const char* const kFunction = "Orvane::DjVu::ProfileRepository::renameProfile";
    const auto it = find(kFunction, oldName);
    if (hasProfile(newName)) ORV_THROW(kFunction, errAlreadyExists, "Profile by the name already exists!");
    AutoPtr<Profile> profile = it->second;
    throwIfReadOnly(kFunction, asImpl(profile));
    profiles_.erase(it);
    profiles_[newName] = profile;
    asImpl(profile)->setName(newName);
  }

 private:
  static ProfileImpl* asImpl(const AutoPtr<Profile>& profile) { return static_cast<ProfileImpl*>(profile.get()); }

  static void throwIfReadOnly(const char* function, const ProfileImpl* impl) {
    if (impl->isReadOnly()) ORV_THROW(function, errNotPermitted, "This profile is read-only!");
  }

  // A failed lookup's text; when the file did not load whole, followed by the reason, which names
  // the file: the profile may be one of those past the damage.
  String withLoadFailure(const String& text) const {
    if (loadFailure_.isEmpty()) return text;
    return text + String::format(" (the repository did not load whole: %s)", loadFailure_.c_str());
  }

  ProfileMap::iterator find(const char* function, const String& name) {
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) ORV_THROW(function, errNotFound, kNoSuchProfile);
    return it;
  }

  // Reads the file's profiles into the map; whether it was missing or read whole. Profiles read
  // before a failure stay, and loadFailure_ says why the rest did not load, naming the file.
  bool readFile() {
    loadFailure_ = String();
    if (path_.isEmpty()) return true;
    AutoPtr<XmlElement> root;
    try {
      if (File::isMissing(path_)) return true;
      if (File::isSymbolicLink(path_)) return failLoad(str("a symbolic link, which is not followed"));
      if (File::isDirectory(path_)) return failLoad(str("a folder, not a file"));
      if (File::isSpecialFile(path_)) return failLoad(str("not a regular file"));
      root = readXmlFile(&fileTime_, path_);
    } catch (const Exception& e) {
      // The reader's texts name the file.
      loadFailure_ = getExceptionText(e).trim();
      return false;
    }
    try {
      if (readRoot(root.get(), profiles_, &loadedCount_)) return true;
      return failLoad(String::format("its root element %s is neither a repository nor a profile", root->name.c_str()));
    } catch (const Exception& e) {
      return failLoad(getExceptionText(e));
    }
  }

  bool failLoad(const String& reason) {
    loadFailure_ = String::format("%s: %s", path_.c_str(), reason.c_str());
    return false;
  }

  ProfileMap profiles_;
  String path_;
  Time fileTime_;
  uint32_t loadedCount_ = 0;
  bool loadedWhole_ = true;
  String loadFailure_;  // why the last load did not read the file whole; empty when it did
};

}  // namespace

String repositoryText(const ProfileMap& profiles, bool* modified) {
  String text = repositoryHead();
  for (const auto& entry : profiles) {
    const ProfileImpl* impl = static_cast<const ProfileImpl*>(entry.second.get());
    if (impl->isBuiltIn()) continue;
    text += repositoryComment(entry.first) + impl->getXmlBody();
    if (modified && impl->isModified()) *modified = true;
  }
  return text + repositoryTail();
}

bool readRoot(const XmlElement* root, ProfileMap& profiles, uint32_t* loadedCount) {
  if (root->name == str(kElementProfile)) {
    AutoPtr<Profile> profile(new ProfileImpl(root, true));
    profiles[profile->getName()] = profile;
    return true;
  }
  if (root->name != str(kElementRepository)) return false;
  for (const AutoPtr<XmlElement>& child : root->children) {
    if (child->name != str(kElementProfile)) continue;
    AutoPtr<Profile> profile(new ProfileImpl(child.get(), true));
    profiles[profile->getName()] = profile;
  }
  *loadedCount = uint32_t(profiles.size());
  return true;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

AutoPtr<ProfileRepository> ProfileRepository::create(const String& path) {
  return AutoPtr<ProfileRepository>(new _Orv_Internal_NS_::ProfileRepositoryImpl(path));
}

}  // namespace Orvane::DjVu
