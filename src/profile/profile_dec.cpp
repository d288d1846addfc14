// Reading profiles: profile XML files through the resource broker, the attribute readers with
// their defaults and ranges, and the profile element's import.
#include <cmath>

#include "orv_cachedstorage.h"
#include "orv_error.h"
#include "orv_resourcebroker.h"
#include "orv_utf.h"
#include "profile/profile_impl.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

constexpr const char kImportFunction[] = "Orvane::DjVu::Profile::importXml";
// Reads of a profile file grow the buffer by this much at a time.
constexpr size_t kReadBlock = 64 << 10;
constexpr uint32_t kDefaultGamma = 22;
constexpr uint32_t kDefaultChunkQuality = 75;

String str(const char* text) { return String(Utf8Str(text)); }

bool isNamed(const XmlElement* element, const char* name) { return element->name == str(name); }

// The attribute's value; missing and empty both count as not given.
bool given(const XmlElement* element, const char* name, String* value) {
  const String text = element->getAttribute(str(name));
  if (value) *value = text;
  return !text.isEmpty();
}

// Throws a refusal of the settings read (a text of the checks the reader and the writer share).
void throwIfRefused(const String& refusal) {
  if (!refusal.isEmpty()) ORV_THROW(kImportFunction, errDataBroken, refusal);
}

// The value's leading decimal digits (0 when there are none), stopping at 4294967295 so that a
// longer number is refused by a range instead of passing as its low 32 bits.
uint32_t leadingDigits(const String& value) {
  uint64_t v = 0;
  for (const char* p = value.c_str(); *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + uint64_t(*p - '0');
    if (v >= UINT32_MAX) return UINT32_MAX;
  }
  return uint32_t(v);
}

bool readBool(const XmlElement* element, const char* name) {
  String value;
  if (!given(element, name, &value)) return false;
  for (const char* word : {"yes", "true", "on"}) {
    if (String::compareNoCase(value, str(word)) == 0) return true;
  }
  return false;
}

uint32_t readNumber(const XmlElement* element, const char* name, uint32_t defaultValue) {
  String value;
  return given(element, name, &value) ? leadingDigits(value) : defaultValue;
}

uint32_t readRanged(const XmlElement* element, const AttributeRange& range, uint32_t defaultValue) {
  String value;
  if (!given(element, range.name, &value)) return defaultValue;
  const uint32_t v = leadingDigits(value);
  if (v < range.minimum || v > range.maximum) ORV_THROW(kImportFunction, errDataBroken, rangeMessage(range, v));
  return v;
}

template <size_t N>
int32_t readList(const XmlElement* element, const char* name, const char* const (&words)[N], int32_t defaultValue) {
  String value;
  if (!given(element, name, &value)) return defaultValue;
  for (size_t i = 0; i < N; ++i) {
    if (String::compareNoCase(value, str(words[i])) == 0) return int32_t(i);
  }
  ORV_THROW(kImportFunction, errDataBroken, String::format("Unknown value '%s' on %s!", value.c_str(), name));
}

// Gamma times ten from a decimal number, truncated; outside its range the default.
uint32_t readGamma(const XmlElement* element) {
  String value;
  if (!given(element, "gamma", &value)) return kDefaultGamma;
  const double tenfold = std::trunc(utf8ToDouble(value.c_str()) * 10.0);
  return tenfold >= kMinGamma && tenfold <= kMaxGamma ? uint32_t(tenfold) : kDefaultGamma;
}

// One colour layer's settings from an iw44 element. Without an intent attribute the intent is the
// layer's own (FG44 for the foreground, BG44 for the background), and no other is a page's layer.
void readIw44(const XmlElement* element, int32_t layerIntent, uint32_t* subsample, IW44::IW44Encoder::Params* out) {
  IW44::IW44Encoder::Params p;
  p.intent = readList(element, "intent", kIntentNames, layerIntent);
  throwIfRefused(pageLayerIntentRefusal(layerIntent, p.intent));
  p.cbcrMode = readList(element, "cbcr-mode", kCbCrModeNames, IW44::kCbCrNormal);
  String delay;
  p.cbcrDelay = !given(element, "cbcr-delay", &delay) || String::compareNoCase(delay, str("auto")) == 0
                    ? IW44::kCbCrDelayAuto
                    : leadingDigits(delay);
  throwIfRefused(cbcrDelayRefusal(p.intent, p.cbcrDelay));
  const uint32_t s = readRanged(element, kSubsampleRange,
                                layerIntent == IW44::kIntentFG44 ? kDefaultFgSubsample : kDefaultBgSubsample);
  if (given(element, kQualityRange.name, nullptr)) {
    p.quality = readRanged(element, kQualityRange, kDefaultChunkQuality);
  } else {
    p.quality = kDefaultChunkQuality;
    uint32_t count = 0;
    for (const AutoPtr<XmlElement>& child : element->children) count += isNamed(child.get(), kElementChunkConfig);
    if (count > kChunkCountRange.maximum) {
      ORV_THROW(kImportFunction, errDataBroken, rangeMessage(kChunkCountRange, count));
    }
    for (const AutoPtr<XmlElement>& child : element->children) {
      if (!isNamed(child.get(), kElementChunkConfig)) continue;
      IW44::IW44Encoder::ChunkConfig c;
      c.slices = readRanged(child.get(), kSlicesRange, 0);
      c.bytes = readRanged(child.get(), kBytesRange, 0);
      throwIfRefused(chunkConfigRefusal(c));
      p.chunks.add(c);
    }
  }
  *subsample = s;
  *out = p;
}

void readSegmenter(const XmlElement* element, Seg::SegmenterParams* out) {
  Seg::SegmenterParams p;
  p.blockSize = int32_t(readRanged(element, kBlockSizeRange, uint32_t(p.blockSize)));
  p.maxSizeOfNoiseObj = int32_t(readRanged(element, kNoiseObjRange, uint32_t(p.maxSizeOfNoiseObj)));
  p.noiseHueThreshold = int32_t(readRanged(element, kNoiseHueRange, uint32_t(p.noiseHueThreshold)));
  p.upsample = int32_t(readRanged(element, kSegmenterUpsampleRange, uint32_t(p.upsample)));
  p.detectEdge = readBool(element, "detect-edge");
  p.thickenShapes = readBool(element, "thicken-shapes");
  p.useFgIfEmpty = readBool(element, "use-fg-if-empty");
  *out = p;
}

void readJb2(const XmlElement* element, DjVu::JB2::JB2Encoder::Params* out) {
  DjVu::JB2::JB2Encoder::Params p;
  p.refineThreshold = readRanged(element, kRefineThresholdRange, p.refineThreshold);
  p.qualityPolicy = readList(element, "quality-policy", kQualityPolicyNames, p.qualityPolicy);
  p.maxPalettes = readRanged(element, kMaxPalettesRange, p.maxPalettes);
  p.sortShapes = readBool(element, "sort-shapes");
  *out = p;
}

}  // namespace

void ProfileImpl::importXml(const XmlElement* element) {
  if (isNamed(element, kElementRepository)) {
    if (element->children.isEmpty()) ORV_THROW(kImportFunction, errDataBroken, "No profiles in repository file!");
    element = element->children[0].get();
  }
  if (!isNamed(element, kElementProfile)) ORV_THROW(kImportFunction, errDataBroken, "Not a profile!");

  Settings s;
  const uint32_t dictFreq = readRanged(element, kDictFreqRange, kDefaultPagesPerDictionary);
  s.useDictionary = dictFreq ? 1 : 0;
  s.pagesPerDictionary = dictFreq;
  DjVu::DjVuEncoder::Params& p = s.params;
  p.encodeMode = readList(element, "encode-mode", kEncodeModeNames, kDefaultEncodeMode);
  p.blackCompensation = readBool(element, "black-compensation");
  const uint32_t upsample = readRanged(element, kPageUpsampleRange, 0);
  if (upsample) p.upsample = upsample;
  p.jpxParams = element->getAttribute(str("jpx-params"));
  p.fgJpxParams = element->getAttribute(str("fg-jpx-params"));
  p.gamma = readGamma(element);
  p.flags = readNumber(element, "flags", 0);
  for (const AutoPtr<XmlElement>& child : element->children) {
    const XmlElement* c = child.get();
    if (isNamed(c, kElementIw44)) {
      const String id = c->getAttribute(str("id"));
      if (id == str(kIdForeground)) {
        readIw44(c, IW44::kIntentFG44, &p.fgSubsample, &p.fgParams);
      } else if (id == str(kIdBackground)) {
        readIw44(c, IW44::kIntentBG44, &p.bgSubsample, &p.bgParams);
      }
    } else if (isNamed(c, kElementSegmenter)) {
      readSegmenter(c, &p.segmenterParams);
    } else if (isNamed(c, kElementJb2)) {
      readJb2(c, &p.jb2Params);
    }
  }
  throwIfRefused(colourLayerRefusal(p));
  readOnly_ = readBool(element, "read-only");
  const String name = element->getAttribute(str("name"));
  if (name.isEmpty()) ORV_THROW(kImportFunction, errInvalidParam, kEmptyNameText);
  name_ = name;
  description_ = element->getAttribute(str("description"));
  settings_ = s;
}

AutoPtr<XmlElement> parseXml(const void* bytes, size_t length, const String& sourceName) {
  AutoPtr<DjVu::XmlParse::DjVuXmlParser> parser(new DjVu::XmlParse::DjVuXmlParser(str(kProfileParserPrefix)));
  parser->parse(sourceName.c_str(), bytes, length);
  try {
    return parser->getRoot();
  } catch (const Exception& e) {
    // Well formed, but nothing of the profile namespace: say which file.
    ORV_THROW("Orvane::DjVu::parseXml", e.getErrorCode(),
              String::format("%s: %s", sourceName.c_str(), getExceptionText(e).c_str()));
  }
}

AutoPtr<XmlElement> readXmlFile(Time* time, const String& name, String* shownName) {
  AutoPtr<Storage> storage = ResourceBroker::getInstance()->locateFile(name);
  // A remote file that says it is larger than a profile file may be is refused from its header, and
  // one that does not come whole in time is given up.
  if (auto* remote = dynamic_cast<AdvCachedStorage*>(storage.get())) {
    remote->setSizeLimit(kMaxProfileFileBytes);
    remote->setTimeLimit(kMaxProfileFileMs);
  }
  // The storage's name masks a URL's password; it is what errors show.
  const String shown = storage->getName();
  if (shownName) *shownName = shown;
  if (time) *time = storage->getLastModified();
  // Read to the end: a remote resource does not know its size before its first bytes arrive.
  ByteArray bytes;
  size_t length = 0;
  try {
    while (length <= kMaxProfileFileBytes) {
      bytes.resize(uint32_t(length + kReadBlock));
      const size_t n = storage->readBytes(bytes.getBuffer() + length, kReadBlock, false);
      if (n == 0) break;
      length += n;
    }
  } catch (const Exception& e) {
    ORV_THROW("Orvane::DjVu::readXmlFile", e.getErrorCode(),
              String::format("%s: %s", shown.c_str(), getExceptionText(e).c_str()));
  }
  if (length > kMaxProfileFileBytes) {
    ORV_THROW("Orvane::DjVu::readXmlFile", errDataBroken,
              String::format("%s: larger than %u bytes, the limit of a profile file!", shown.c_str(),
                             uint32_t(kMaxProfileFileBytes)));
  }
  return parseXml(bytes.getBuffer(), length, shown);
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

AutoPtr<Profile> Profile::createFromXmlFile(const String& path) {
  String shown;
  AutoPtr<_Orv_Internal_NS_::XmlElement> root = _Orv_Internal_NS_::readXmlFile(nullptr, path, &shown);
  try {
    return AutoPtr<Profile>(new _Orv_Internal_NS_::ProfileImpl(root.get(), false));
  } catch (const Exception& e) {
    // The format's own texts say what is wrong; the file's name says where.
    ORV_THROW("Orvane::DjVu::Profile::createFromXmlFile", e.getErrorCode(),
              String::format("%s: %s", shown.c_str(), getExceptionText(e).c_str()));
  }
}

}  // namespace Orvane::DjVu
