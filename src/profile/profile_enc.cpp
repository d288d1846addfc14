// Writing profiles: the profile element text, profile documents, the repository file's frame,
// and files written through a rollback storage.
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "profile/profile_impl.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane;
using Orvane::DjVu::XmlParse::escapeXml;
namespace IW44 = Orvane::DjVu::IW44;

namespace {

// Builds profile XML text. getXmlBody writes a profile element's attributes, then the jb2, iw44
// and segmenter children that writtenChildren selects. Each value first passes checked, word or
// refuse, so nothing is written that the reader or the encoders would reject; any failure throws
// errInvalidParam under the getXmlBody function name. getXml wraps the body in the repository head
// and tail, and exportToFile hands that text to writeTextFile. settingsAsWritten predicts what
// reading the text back yields.
constexpr const char kWriteFunction[] = "Orvane::DjVu::Profile::getXmlBody";
// Gamma is kept times ten, so 22 stands for 2.2; only a gamma other than this gets an attribute.
constexpr uint32_t kDefaultGamma = 22;

String str(const char* text) { return String(Utf8Str(text)); }
const char* yesNo(bool value) { return value ? "yes" : "no"; }

// A numeric value the reader would refuse is not written.
uint32_t checked(const AttributeRange& range, uint32_t value) {
  if (value < range.minimum || value > range.maximum) {
    ORV_THROW(kWriteFunction, errInvalidParam, rangeMessage(range, value));
  }
  return value;
}

// A setting the encoders would refuse is not written.
void refuse(const String& refusal) {
  if (!refusal.isEmpty()) ORV_THROW(kWriteFunction, errInvalidParam, refusal);
}

// Maps a list attribute's value to its word by array index. A negative value or one at or past N
// throws the given text; for example, a cbcrMode of 3 against the three cbcr names throws.
template <size_t N>
const char* word(const char* const (&words)[N], int32_t value, const char* refusal) {
  if (value < 0 || size_t(value) >= N) ORV_THROW(kWriteFunction, errInvalidParam, refusal);
  return words[value];
}

String jb2Element(const DjVu::JB2::JB2Encoder::Params& p) {
  return String::format("\t\t<jb2 refine-threshold=\"%u\" quality-policy=\"%s\" max-palettes=\"%u\" sort-shapes=\"%s\" />\n",
                        checked(kRefineThresholdRange, p.refineThreshold),
                        word(kQualityPolicyNames, p.qualityPolicy, "JB2Encoder::qualityPolicy out of range!"),
                        checked(kMaxPalettesRange, p.maxPalettes), yesNo(p.sortShapes));
}

String iw44Element(const char* id, int32_t layerIntent, uint32_t subsample, const IW44::IW44Encoder::Params& p) {
  // A callback cannot be carried in XML, so a set callback or datum throws rather than being
  // silently dropped.
  if (p.sliceCallback || p.callbackDatum) {
    ORV_THROW(kWriteFunction, errInvalidParam, "IW44::sliceCallback cannot be serialized!");
  }
  // The auto marker is written as the word "auto" and any other delay as its number; the delay
  // itself is not range-checked here, only through cbcrDelayRefusal below.
  const String delay = p.cbcrDelay == IW44::kCbCrDelayAuto ? str("auto") : String::format("%u", p.cbcrDelay);
  String text = String::format("\t\t<iw44 id=\"%s\" intent=\"%s\" cbcr-mode=\"%s\" cbcr-delay=\"%s\" subsample=\"%u\"", id,
                               word(kIntentNames, p.intent, "IW44::intent out of range!"),
                               word(kCbCrModeNames, p.cbcrMode, "IW44::cbcrMode out of range!"), delay.c_str(),
                               checked(kSubsampleRange, subsample));
  // These checks run after the opening text is formatted, but any refusal throws before the text
  // is returned, so no partial element leaves this function.
  refuse(pageLayerIntentRefusal(layerIntent, p.intent));
  refuse(cbcrDelayRefusal(p.intent, p.cbcrDelay));
  // With no chunk plan, the element closes itself and carries quality. With a plan, quality is not
  // written: the count is checked and each entry becomes a chunk-config child.
  if (p.chunks.isEmpty()) return text + String::format(" quality=\"%u\" />\n", checked(kQualityRange, p.quality));
  checked(kChunkCountRange, p.chunks.getSize());
  text += str(">\n");
  for (const IW44::IW44Encoder::ChunkConfig& c : p.chunks) {
    refuse(chunkConfigRefusal(c));
    text += String::format("\t\t\t<chunk-config slices=\"%u\" bytes=\"%u\" />\n", checked(kSlicesRange, c.slices),
                           checked(kBytesRange, c.bytes));
  }
  return text + str("</iw44>");
}

String segmenterElement(const DjVu::Seg::SegmenterParams& p) {
  return String::format(
      "\t\t<segmenter block-size=\"%u\" max-size-of-noise-obj=\"%u\" noise-hue-threshold=\"%u\" upsample=\"%u\" "
      "detect-edge=\"%s\" thicken-shapes=\"%s\" use-fg-if-empty=\"%s\" />\n",
      checked(kBlockSizeRange, uint32_t(p.blockSize)), checked(kNoiseObjRange, uint32_t(p.maxSizeOfNoiseObj)),
      checked(kNoiseHueRange, uint32_t(p.noiseHueThreshold)), checked(kSegmenterUpsampleRange, uint32_t(p.upsample)),
      yesNo(p.detectEdge), yesNo(p.thickenShapes), yesNo(p.useFgIfEmpty));
}

}  // namespace

String ProfileImpl::getXmlBody() const {
  const DjVu::DjVuEncoder::Params& p = settings_.params;
  // The mode word is looked up even for auto, so that an out-of-range mode throws before any text
  // is built.
  const char* mode = word(kEncodeModeNames, p.encodeMode, "encode-mode");
  String text = String::format("\t<profile name=\"%s\"", escapeXml(name_).c_str());
  if (!description_.isEmpty()) text += String::format("\n\t\tdescription=\"%s\"", escapeXml(description_).c_str());
  // A profile without a dictionary writes 0; otherwise pagesPerDictionary must lie in 0 to 65535.
  text += String::format("\n\t\tdict-freq=\"%u\"",
                         settings_.useDictionary ? checked(kDictFreqRange, settings_.pagesPerDictionary) : 0u);
  if (p.encodeMode != DjVu::kEncodeModeAuto) text += String::format("\n\t\tencode-mode=\"%s\"", mode);
  text += String::format("\n\t\tblack-compensation=\"%s\"", yesNo(p.blackCompensation));
  if (p.upsample > 1) text += String::format("\n\t\tupsample=\"%u\"", checked(kPageUpsampleRange, p.upsample));
  if (!p.jpxParams.isEmpty()) text += String::format("\n\t\tjpx-params=\"%s\"", escapeXml(p.jpxParams).c_str());
  if (!p.fgJpxParams.isEmpty()) {
    text += String::format("\n\t\tfg-jpx-params=\"%s\"", escapeXml(p.fgJpxParams).c_str());
  }
  // The tenths are split out, so 25 is written "2.5" and 100 is written "10.0".
  if (p.gamma != kDefaultGamma) text += String::format("\n\t\tgamma=\"%u.%u\"", p.gamma / 10, p.gamma % 10);
  if (p.flags) text += String::format("\n\t\tflags=\"%u\"", p.flags);
  text += str(">\n");
  // Every colour layer its pages get is written, so the layers read back as they are checked here.
  refuse(colourLayerRefusal(p));
  const WrittenChildren children = writtenChildren(p);
  if (children.jb2) text += jb2Element(p.jb2Params);
  if (children.foreground) text += iw44Element(kIdForeground, IW44::kIntentFG44, p.fgSubsample, p.fgParams);
  if (children.background) text += iw44Element(kIdBackground, IW44::kIntentBG44, p.bgSubsample, p.bgParams);
  if (children.segmenter) text += segmenterElement(p.segmenterParams);
  return text + str("\t</profile>\n");
}

// For example, picture mode writes no jb2 but does write a background; bitonal writes jb2 but no
// background. The segmenter is written whenever a foreground is, and also for colorjb2.
WrittenChildren writtenChildren(const DjVu::DjVuEncoder::Params& p) {
  WrittenChildren c;
  c.jb2 = p.encodeMode != DjVu::kEncodeModePicture;
  c.foreground = codesForeground(p);
  c.background = p.encodeMode != DjVu::kEncodeModeBitonal;
  c.segmenter = c.foreground || p.encodeMode == DjVu::kEncodeModeColorJB2;
  return c;
}

// Children that are not written read back as defaults, so their settings are reset to a default
// Settings' values here, leaving the rest as given.
Profile::Settings settingsAsWritten(const Profile::Settings& settings) {
  const Profile::Settings defaults;
  const WrittenChildren c = writtenChildren(settings.params);
  Profile::Settings s = settings;
  if (!c.jb2) s.params.jb2Params = defaults.params.jb2Params;
  if (!c.foreground) {
    s.params.fgSubsample = defaults.params.fgSubsample;
    s.params.fgParams = defaults.params.fgParams;
  }
  if (!c.background) {
    s.params.bgSubsample = defaults.params.bgSubsample;
    s.params.bgParams = defaults.params.bgParams;
  }
  if (!c.segmenter) s.params.segmenterParams = defaults.params.segmenterParams;
  return s;
}

String repositoryHead() {
  return str(kXmlDeclaration) + String::format("<repository xmlns=\"%s\">\n", kProfileNamespace);
}

String repositoryTail() { return str("</repository>\n"); }

String repositoryComment(const String& name) {
  // Escaping comes first so the inserted "&" is not escaped again. XML comments may not contain
  // "--", so "a--b" becomes "a-&#45;b".
  const String escaped = escapeXml(name).replace(str("--"), str("-&#45;"));
  return String::format("\t\n\t<!-- %s -->\n", escaped.c_str());
}

String ProfileImpl::getXml() const { return repositoryHead() + getXmlBody() + repositoryTail(); }

void ProfileImpl::exportToFile(const String& path) { writeTextFile(path, getXml()); }

void writeTextFile(const String& path, const String& text) {
  // The existing file keeps its content until commit; if writeBytes throws, commit is never
  // reached.
  AutoPtr<DiskStorageWithRollback> storage = DiskStorageWithRollback::create(FullPath(path), kAccessWrite, 0);
  storage->writeBytes(text.getBuffer(), size_t(text.getLength()));
  storage->commit();
}

}  // namespace _Orv_Internal_NS_
