// The profile object: its flags, settings, commit and revert, clones and the built-in profile; and
// the settings that the encoders would refuse, which neither the reader nor the writer lets pass.
#include <initializer_list>
#include <iterator>

#include "jpx/jpx_encoder.h"
#include "orv_error.h"
#include "profile/profile_impl.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane;
namespace IW44 = Orvane::DjVu::IW44;

namespace {

constexpr const char kBuiltInDescription[] =
    "This profile is SDK embedded profile and only loaded if there's no defaults.dprepo file installed.";
constexpr const char kReadOnlyText[] = "This profile is read-only!";

}  // namespace

// Fills the shared range text; a range named "x" over [1 100] with value 200 gives "x should be in
// [1 100] range! (value=200)".
String rangeMessage(const AttributeRange& range, uint32_t value) {
  return String::format("%s should be in [%u %u] range! (value=%u)", range.name, range.minimum, range.maximum, value);
}

// An empty result means the value passes. The delay is judged only for intents other than BG44,
// and the auto value always passes, so only a number above the range's maximum yields a message.
String cbcrDelayRefusal(int32_t intent, uint32_t cbcrDelay) {
  if (intent == IW44::kIntentBG44 || cbcrDelay == IW44::kCbCrDelayAuto || cbcrDelay <= kCbCrDelayRange.maximum) {
    return String();
  }
  return rangeMessage(kCbCrDelayRange, cbcrDelay);
}

// A chunk passes when it sets slices, bytes or both; only slices 0 with bytes 0 is refused.
String chunkConfigRefusal(const IW44::IW44Encoder::ChunkConfig& chunk) {
  if (chunk.slices || chunk.bytes) return String();
  return String::format("%s should be in [1 %u] range when bytes is 0! (value=0)", kSlicesRange.name,
                        kSlicesRange.maximum);
}

// ColorJB2 codes a foreground layer only when the JBIG2JPX flag is set; the other three listed
// modes always do.
bool codesForeground(const DjVu::DjVuEncoder::Params& p) {
  const int32_t mode = p.encodeMode;
  return mode == DjVu::kEncodeModeFG44 || mode == DjVu::kEncodeModeAuto || mode == DjVu::kEncodeModeFG44ColorJB2 ||
         (mode == DjVu::kEncodeModeColorJB2 && (p.flags & DjVu::kEncodeFlagJBIG2JPX));
}

String pageLayerIntentRefusal(int32_t layerIntent, int32_t intent) {
  // Intents outside the name table are left to other checks, since their names cannot be printed.
  if (intent == layerIntent || intent < 0 || size_t(intent) >= std::size(kIntentNames)) return String();
  return String::format("intent should be %s on a page's %s! (value=%s)", kIntentNames[layerIntent],
                        layerIntent == IW44::kIntentFG44 ? kIdForeground : kIdBackground, kIntentNames[intent]);
}

// Checks only pages with the JBIG2JPX flag. Each coded layer's option text is read through
// JPXEncoder::Params, and the first failure comes back prefixed with the attribute it came from.
String colourLayerRefusal(const DjVu::DjVuEncoder::Params& p) {
  const bool foreground = codesForeground(p);
  const bool background = p.encodeMode != DjVu::kEncodeModeBitonal;  // picture pages code it as their one layer
  if (!(p.flags & DjVu::kEncodeFlagJBIG2JPX)) return String();
  // A JPEG-2000 layer takes the foreground's options when its intent is FG44, else the others.
  for (const IW44::IW44Encoder::Params* layer : {foreground ? &p.fgParams : nullptr, background ? &p.bgParams : nullptr}) {
    if (!layer) continue;
    const bool fgOptions = layer->intent == IW44::kIntentFG44;
    try {
      // Built only so that its constructor reads the text and throws on a bad word; the result is
      // discarded.
      const DjVu::JPXEncoder::Params options(fgOptions ? p.fgJpxParams : p.jpxParams);
    } catch (const Exception& e) {
      return String::format("%s: %s", fgOptions ? "fg-jpx-params" : "jpx-params", getExceptionText(e).c_str());
    }
  }
  return String();
}

// importXml sets the name, description and settings. Copying the saved settings afterwards makes a
// freshly read profile report not modified.
ProfileImpl::ProfileImpl(const XmlElement* element, bool fromRepository) : fromRepository_(fromRepository) {
  importXml(element);
  modified_ = false;
  savedSettings_ = settings_;
}

// The settings keep Settings' defaults; being read-only makes getSettings throw and isModified
// return false.
ProfileImpl::ProfileImpl()
    : readOnly_(true),
      fromRepository_(true),
      builtIn_(true),
      name_(Utf8Str(kBuiltInName)),
      description_(Utf8Str(kBuiltInDescription)) {}

// The name is checked after the members are built, so an empty name throws and discards the whole
// copy.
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
  // modified_ records name and description changes, which the settings comparison cannot see.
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
  // No read-only or empty-name check is made here; the flag only makes isModified report the
  // change.
  modified_ = true;
}

ProfileImpl* asProfileImpl(Profile* profile) {
  // A Profile from any other implementation is refused with errInvalidParam, so the pointer
  // returned is never null.
  ProfileImpl* impl = dynamic_cast<ProfileImpl*>(profile);
  if (!impl) ORV_THROW("Orvane::DjVu::ProfileRepository", errInvalidParam, "Not a profile of this toolkit!");
  return impl;
}

}  // namespace _Orv_Internal_NS_
