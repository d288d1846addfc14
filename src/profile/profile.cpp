// The profile object: its flags, settings, commit and revert, clones and the built-in profile.
#include "orv_error.h"
#include "profile/profile_impl.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane;

namespace {

constexpr const char kBuiltInDescription[] =
    "This profile is SDK embedded profile and only loaded if there's no defaults.dprepo file installed.";
constexpr const char kReadOnlyText[] = "This profile is read-only!";

}  // namespace

String rangeMessage(const AttributeRange& range, uint32_t value) {
  return String::format("%s should be in [%u %u] range! (value=%u)", range.name, range.minimum, range.maximum, value);
}

ProfileImpl::ProfileImpl(const XmlElement* element, bool fromRepository) : fromRepository_(fromRepository) {
  importXml(element);
  modified_ = false;
  savedSettings_ = settings_;
}

ProfileImpl::ProfileImpl()
    : readOnly_(true),
      fromRepository_(true),
      builtIn_(true),
      name_(Utf8Str(kBuiltInName)),
      description_(Utf8Str(kBuiltInDescription)) {}

ProfileImpl::ProfileImpl(const ProfileImpl& source, const String& newName)
    : name_(newName), description_(source.description_), settings_(source.settings_), savedSettings_(source.settings_) {
  if (newName.isEmpty()) ORV_THROW("Orvane::DjVu::Profile::clone", errInvalidParam, kEmptyNameText);
}

void ProfileImpl::throwIfReadOnly(const char* function) const {
  if (readOnly_) ORV_THROW(function, errNotPermitted, kReadOnlyText);
}

Profile::Settings& ProfileImpl::getSettings() {
  throwIfReadOnly("Orvane::DjVu::Profile::getSettings");
  return settings_;
}

bool ProfileImpl::isModified() const {
  if (readOnly_) return false;
  return modified_ || settings_ != savedSettings_;
}

void ProfileImpl::setDescription(const String& description) {
  throwIfReadOnly("Orvane::DjVu::Profile::setDescription");
  if (description != description_) {
    description_ = description;
    modified_ = true;
  }
}

void ProfileImpl::revert() {
  settings_ = savedSettings_;
  modified_ = false;
}

void ProfileImpl::commit() {
  savedSettings_ = settings_;
  modified_ = false;
}

AutoPtr<Profile> ProfileImpl::clone(const String& newName) const {
  return AutoPtr<Profile>(new ProfileImpl(*this, newName));
}

void ProfileImpl::setName(const String& name) {
  name_ = name;
  modified_ = true;
}

ProfileImpl* asProfileImpl(Profile* profile) {
  ProfileImpl* impl = dynamic_cast<ProfileImpl*>(profile);
  if (!impl) ORV_THROW("Orvane::DjVu::ProfileRepository", errInvalidParam, "Not a profile of this toolkit!");
  return impl;
}

}  // namespace _Orv_Internal_NS_
