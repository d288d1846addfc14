// The profile object behind Profile, the profile XML vocabulary's names and ranges, and the XML
// file reading shared by profiles and repositories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "chunkmanager/page_info.h"
#include "djv_xmlparse.h"
#include "orv_time.h"
#include "profile/djv_profile.h"

namespace _Orv_Internal_NS_ {

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::Profile;
using Orvane::DjVu::XmlParse::XmlElement;

// The profile namespace, and the parser's prefix: the namespace less its last part "profile/",
// so elements read as "profile/#<local name>".
constexpr const char kProfileNamespace[] = "urn:pixfold:djvu/1.0/profile/";
constexpr const char kProfileParserPrefix[] = "urn:pixfold:djvu/1.0/";

// Element names as the parser gives them.
constexpr const char kElementProfile[] = "profile/#profile";
constexpr const char kElementRepository[] = "profile/#repository";
constexpr const char kElementIw44[] = "profile/#iw44";
constexpr const char kElementChunkConfig[] = "profile/#chunk-config";
constexpr const char kElementSegmenter[] = "profile/#segmenter";
constexpr const char kElementJb2[] = "profile/#jb2";

// The first line of every document written.
constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A profile file is read whole before parsing; a repository of a thousand profiles takes under
// 1 MiB, so more than this is not a profile file.
constexpr size_t kMaxProfileFileBytes = size_t(16) << 20;
// A remote profile file comes whole within this time, whatever number of requests its reading
// takes, so that a slow server cannot hold a run.
constexpr uint32_t kMaxProfileFileMs = 120000;

// Ranges of the numeric attributes; readers refuse values outside them and the writer refuses to
// write such values.
struct AttributeRange {
  const char* name;
  uint32_t minimum;
  uint32_t maximum;
};
constexpr AttributeRange kDictFreqRange = {"dict-freq", 0, 65535};
// A page of one pixel upsampled more than this is wider than INFO can say (0 keeps the default).
constexpr AttributeRange kPageUpsampleRange = {"upsample", 0, Orvane::DjVu::kMaxInfoWord};
constexpr AttributeRange kSubsampleRange = {"subsample", 1, 12};
// The IW44 coder derives its chunk plan from a quality of 0 to 100.
constexpr AttributeRange kQualityRange = {"quality", 0, 100};
// An IW44 chunk header counts the chunk's slices in one byte.
constexpr AttributeRange kSlicesRange = {"slices", 0, Orvane::DjVu::IW44::kMaxSlicesPerChunk};
constexpr AttributeRange kBytesRange = {"bytes", 0, UINT32_MAX};
// An IW44 chunk header numbers the layer's chunks in one byte.
constexpr AttributeRange kChunkCountRange = {"chunk-config count", 0, Orvane::DjVu::IW44::kMaxChunks};
// The IW44 header's seven bits of chroma delay; "auto" (kCbCrDelayAuto) aside, and a BG44 layer
// always starts its chroma at its own fixed slice, whatever it is given.
constexpr AttributeRange kCbCrDelayRange = {"cbcr-delay", 0, Orvane::DjVu::IW44::kMaxCbCrDelay};
// The segmenter's block sizes: beyond them every page fails.
constexpr AttributeRange kBlockSizeRange = {"block-size", uint32_t(Orvane::DjVu::Seg::kMinBlockSize),
                                            uint32_t(Orvane::DjVu::Seg::kMaxBlockSize)};
constexpr AttributeRange kNoiseObjRange = {"max-size-of-noise-obj", 0, 64};
constexpr AttributeRange kNoiseHueRange = {"noise-hue-threshold", 0, 256};
constexpr AttributeRange kSegmenterUpsampleRange = {"upsample", 1, 16};
constexpr AttributeRange kRefineThresholdRange = {"refine-threshold", 0, 100};
constexpr AttributeRange kMaxPalettesRange = {"max-palettes", 0, 65535};

// Gamma times ten is kept only within this range; anything else reads as the default 22.
constexpr uint32_t kMinGamma = 2, kMaxGamma = 100;

// The words of the list attributes, indexed by their values.
constexpr const char* kEncodeModeNames[] = {"fg44", "colorjb2", "picture", "bitonal", "auto", "fg44colorjb2"};
constexpr const char* kIntentNames[] = {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"};
constexpr const char* kCbCrModeNames[] = {"none", "half", "normal"};
constexpr const char* kQualityPolicyNames[] = {"lossless", "quasi-lossless", "conservative", "agressive", "lossy"};

// The iw44 ids of the two colour layers.
constexpr const char kIdForeground[] = "foreground";
constexpr const char kIdBackground[] = "background";

// The built-in profile's name; a repository without any readable profile holds only it.
constexpr const char kBuiltInName[] = "sdk_default";
constexpr const char kEmptyNameText[] = "Profile name should not be empty!";

// "<name> should be in [<min> <max>] range! (value=<value>)".
String rangeMessage(const AttributeRange& range, uint32_t value);

// Why the IW44 coder would refuse a layer's cbcr-delay (the range message), or the empty text.
String cbcrDelayRefusal(int32_t intent, uint32_t cbcrDelay);
// Why the IW44 coder would refuse a chunk plan entry with both limits 0, or the empty text.
String chunkConfigRefusal(const Orvane::DjVu::IW44::IW44Encoder::ChunkConfig& chunk);
// Why a page would not show a colour layer of `intent` in the place of one of `layerIntent` (FG44 for
// the foreground, BG44 for the background), or the empty text. A page shows its layers only from
// those two: the other intents are for photo files (PM44, BM44), thumbnails (TH44) and bare images
// (IW44), and a page coded with one renders white. The iw44 elements are the page's layers in
// every mode, since a later option may give a bitonal profile's pages both layers. An intent
// outside the list is left to the writer, which cannot name it.
String pageLayerIntentRefusal(int32_t layerIntent, int32_t intent);
// Why the page encoder would refuse the colour layers that pages of the mode of `p` get: JPEG-2000
// options that it cannot read. The empty text when it codes them.
String colourLayerRefusal(const Orvane::DjVu::DjVuEncoder::Params& p);
// Whether pages of the mode get a foreground colour layer (an automatic page may be a document page).
bool codesForeground(const Orvane::DjVu::DjVuEncoder::Params& p);

// The object behind every Profile.
class ProfileImpl : public Profile {
 public:
  // From a profile element (or a repository element's first profile), with the standard defaults
  // for what it does not say. Throws errDataBroken for elements and values outside the format.
  ProfileImpl(const XmlElement* element, bool fromRepository);
  // The built-in profile "sdk_default": read-only, from a repository, standard defaults.
  ProfileImpl();
  // A clone: not read-only, not from a repository, not modified.
  ProfileImpl(const ProfileImpl& source, const String& newName);

  Settings& getSettings() override;
  const Settings& getSettings() const override { return settings_; }
  bool isFromRepository() const override { return fromRepository_; }
  bool isReadOnly() const override { return readOnly_; }
  bool isModified() const override;
  String getName() const override { return name_; }
  String getDescription() const override { return description_; }
  void setDescription(const String& description) override;
  void revert() override;
  void commit() override;
  const Settings& getSavedSettings() const override { return savedSettings_; }
  void exportToFile(const String& path) override;
  String getXml() const override;
  AutoPtr<Profile> clone(const String& newName) const override;

  // Stores the name and sets modified (allowed on read-only profiles too).
  void setName(const String& name);
  void setFromRepository(bool fromRepository) { fromRepository_ = fromRepository; }
  void setModified() { modified_ = true; }
  // Whether this is the built-in profile object (never written to a repository file).
  bool isBuiltIn() const { return builtIn_; }
  // The profile element text (tab-indented, ending in a line break). Values the format cannot
  // name or its reader would refuse throw errInvalidParam naming the attribute.
  String getXmlBody() const;

 private:
  void importXml(const XmlElement* element);
  void throwIfReadOnly(const char* function) const;

  bool readOnly_ = false;
  bool fromRepository_ = false;
  bool modified_ = false;
  bool builtIn_ = false;
  String name_;
  String description_;
  Settings settings_;
  Settings savedSettings_;
};

// The Profile behind `profile` when it is one of ours; others throw errInvalidParam.
ProfileImpl* asProfileImpl(Profile* profile);

// The children a profile element is written with: the mask coder's settings when the mode's pages
// have a mask, the segmenter's when it makes that mask from the colours, and every colour layer the
// pages get.
struct WrittenChildren {
  bool jb2 = false;
  bool foreground = false;
  bool background = false;
  bool segmenter = false;
};
WrittenChildren writtenChildren(const Orvane::DjVu::DjVuEncoder::Params& p);
// What reading the written profile gives back: the settings of children it is not written with
// are the defaults.
Profile::Settings settingsAsWritten(const Profile::Settings& settings);

// The root element of the XML document at `name` (local path, "file:" URL or http(s) URL, opened
// through the resource broker), read to its end: more than kMaxProfileFileBytes throws
// errDataBroken naming the file and the limit, syntax errors name the file and line. `time`, when
// given, receives the resource's last-modified time, and `shownName` the name errors show (the
// storage's, with a URL's password masked).
AutoPtr<XmlElement> readXmlFile(Orvane::Time* time, const String& name, String* shownName = nullptr);
// The root element of `length` bytes of profile XML; `sourceName` names them in errors.
AutoPtr<XmlElement> parseXml(const void* bytes, size_t length, const String& sourceName);

// Writes `text` to `path` (normalised) through a rollback storage and commits it: an existing
// file keeps its content until the commit.
void writeTextFile(const String& path, const String& text);

// A repository's profiles by name, in byte order.
using ProfileMap = std::map<String, AutoPtr<Profile>, String::Less>;
// Adds the profiles of a repository file's root element to `profiles`: a profile element gives
// one, a repository element each profile child in turn (a later one of a name replacing the
// earlier), and then `loadedCount` = the number stored. Answers false for any other root; a
// profile that cannot be read throws, those before it staying.
bool readRoot(const XmlElement* root, ProfileMap& profiles, uint32_t* loadedCount);

// The repository file text: every profile but the built-in one, in name order, each after a
// comment naming it. `modified`, when given, learns whether any of them reports isModified.
// Values the format cannot hold throw errInvalidParam.
String repositoryText(const ProfileMap& profiles, bool* modified);
// The repository file text around profile bodies.
String repositoryHead();
String repositoryTail();
// The comment line before a profile of the repository file, naming it: the name escaped, each
// "--" written "-&#45;", so any name leaves the comment well formed.
String repositoryComment(const String& name);

}  // namespace _Orv_Internal_NS_
