// Encoding profiles: named encoding settings read from and written to profile XML, and the
// repository file that keeps them.
#pragma once

#include <cstdint>

#include "encoder/djv_encoder.h"
#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane::DjVu {

// A named, described set of encoding settings. Made from a profile XML file, cloned from another
// profile, or held by a repository (ProfileRepository).
class Profile : public Referable {
 public:
  // What a profile stores and the converter keeps as its option record: page Params plus the
  // dictionary choice.
  struct Settings {
    explicit Settings(int32_t useDictionary = kDefaultUseDictionary,
                      uint32_t pagesPerDictionary = kDefaultPagesPerDictionary,
                      int32_t encodeMode = kDefaultEncodeMode, uint32_t fgSubsample = kDefaultFgSubsample,
                      uint32_t fgQuality = kDefaultFgQuality, uint32_t bgSubsample = kDefaultBgSubsample,
                      uint32_t bgQuality = kDefaultBgQuality, uint32_t upsample = kDefaultUpsample)
        : useDictionary(useDictionary),
          pagesPerDictionary(pagesPerDictionary),
          params(encodeMode, fgSubsample, fgQuality, bgSubsample, bgQuality, upsample) {}

    int32_t useDictionary;        // pages share a dictionary of shapes (0 or 1)
    uint32_t pagesPerDictionary;  // pages in one dictionary group; 0 with useDictionary 0
    DjVuEncoder::Params params;   // everything else

    bool operator==(const Settings& o) const {
      return useDictionary == o.useDictionary && pagesPerDictionary == o.pagesPerDictionary && params == o.params;
    }
    bool operator!=(const Settings& o) const { return !(*this == o); }
  };

  ~Profile() override = default;

  // The working settings for change; a read-only profile throws errNotPermitted (27)
  // "This profile is read-only!".
  virtual Settings& getSettings() = 0;
  // The working settings.
  virtual const Settings& getSettings() const = 0;
  virtual bool isFromRepository() const = 0;
  virtual bool isReadOnly() const = 0;
  // False for a read-only profile; else whether the name or description changed since the last
  // commit, the profile was installed in a repository, or the working settings differ from the
  // saved ones.
  virtual bool isModified() const = 0;
  virtual String getName() const = 0;
  virtual String getDescription() const = 0;
  // Read-only: errNotPermitted "This profile is read-only!".
  virtual void setDescription(const String& description) = 0;
  // Working settings = saved settings; the modified flag cleared.
  virtual void revert() = 0;
  // Saved settings = working settings; the modified flag cleared.
  virtual void commit() = 0;
  virtual const Settings& getSavedSettings() const = 0;
  // Writes getXml to the file through a rollback storage (an existing file stays as it was when
  // writing fails).
  virtual void exportToFile(const String& path) = 0;
  // The profile as a complete XML document (a repository element holding it). Values the format
  // cannot name throw errInvalidParam naming the attribute.
  virtual String getXml() const = 0;
  // A new profile with the working settings (saved as well) and description, the new name, not
  // read-only, not from a repository, not modified. An empty name throws errInvalidParam (7)
  // "Profile name should not be empty!".
  virtual AutoPtr<Profile> clone(const String& newName) const = 0;

  // The profile of a profile XML file (a local path, a "file:" URL or an http(s) URL), not from a
  // repository. A file holding a repository gives its first profile. Unreadable files, syntax
  // errors and values outside the format throw, naming the file or the attribute.
  static AutoPtr<Profile> createFromXmlFile(const String& path);
};

// Named profiles kept in one XML file (by default defaults.dprepo in the shared data directory).
// Loaded at creation, written back when something changed, at the latest when released. A file
// that exists but could not be read whole is never written over by the repository.
class ProfileRepository : public Referable {
 public:
  // Saves (its failure ignored) and releases the profiles.
  ~ProfileRepository() override = default;

  // Re-reads the file. Never throws: a file that does not parse gives the built-in profile
  // "sdk_default"; one whose profile cannot be read gives the profiles before it (or the built-in
  // one). The lookups below then say why the file did not load, naming it.
  virtual void load() = 0;
  // Writes the file when a profile changed or the set of profiles did; true on success or when
  // nothing had to be written, false on any failure (nothing is written after a failed load).
  // Never throws.
  virtual bool save() = 0;
  // Whether a profile other than the built-in one reports isModified.
  virtual bool isModified() const = 0;
  // Writes the repository text to another file through a rollback storage.
  virtual void exportToFile(const String& path) const = 0;
  // Whether the file's last-modified time is later than at the last load; a file that cannot be
  // opened throws.
  virtual bool isFileNewer() const = 0;
  // Clears `names` and appends every profile name in byte order.
  virtual void listNames(SimpleArray<String>& names) const = 0;
  // The profile stored under the name; missing: errNotFound (12) "No profile by the name: \"<name>\"",
  // followed, when the file did not load whole, by " (the repository did not load whole: <file>...)"
  // with the reason.
  virtual AutoPtr<Profile> loadProfile(const String& name) const = 0;
  // The same lookup into `profile`; missing: errNotFound "No such profile!" (with the same reason).
  virtual void loadProfile(const String& name, AutoPtr<Profile>& profile) const = 0;
  // Stores the caller's profile under `name` (its own name when empty) and marks it from the
  // repository and modified. A profile already from a repository is left alone. A taken name
  // throws errAlreadyExists (10) "Profile by the name \"<name>\" already exists!".
  virtual void installProfile(Profile* profile, const String& name) = 0;
  // Missing: errNotFound "No such profile!"; read-only: errNotPermitted "This profile is read-only!".
  virtual void removeProfile(const String& name) = 0;
  virtual bool hasProfile(const String& name) const = 0;
  // Missing old name: errNotFound "No such profile!"; a taken new name (the old one included):
  // errAlreadyExists "Profile by the name already exists!"; read-only: errNotPermitted.
  virtual void renameProfile(const String& oldName, const String& newName) = 0;

  // A repository that has loaded `path`; empty means the shared data directory's
  // defaults.dprepo (no file at all when there is no such directory).
  static AutoPtr<ProfileRepository> create(const String& path);
};

}  // namespace Orvane::DjVu
