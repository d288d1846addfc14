// The JBIG2 encoder of a dictionary group: extraction and classification as in JB2, then symbol
// dictionary, page information and immediate text region segments in the embedded form.
#include <memory>
#include <unordered_map>

#include "chunkmanager/chunk_payload.h"
#include "jb2/jb2_classify.h"
#include "jb2/jb2_extract.h"
#include "jbig2/jbig2_coder.h"
#include "jbig2/jbig2_encoder.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace {

using namespace Orvane::DjVu::JB2;
using namespace Orvane::DjVu::JBIG2;
using Orvane::AutoPtr;
using Orvane::ByteArray;

constexpr const char* kClass = "Orvane::DjVu::JBIG2::JBIG2Encoder";
// Growth unit of the page list.
constexpr uint32_t kPageAllocationUnit = 128;

// Segment types written.
constexpr uint8_t kSymbolDictionarySegment = 0;
constexpr uint8_t kImmediateTextRegionSegment = 6;
constexpr uint8_t kPageInformationSegment = 48;
// Page association of the global segments, and the one page of every page stream.
constexpr uint32_t kGlobalPage = 0;
constexpr uint32_t kPageNumber = 1;
// Page associations from this value on take 4 bytes and set this flag in the segment flags.
constexpr uint32_t kLongPageAssociation = 256;
constexpr uint8_t kLongPageFlag = 0x40;
// The short form of the referred-to segment count holds at most 4 segments; this encoder refers to
// the global and the page symbol dictionaries at most.
constexpr uint32_t kMaxReferredSegments = 2;

// Page information: no resolution, page default combination operator overridden, no striping.
constexpr uint8_t kPageInformationFlags = 0x40;
// Symbol dictionary: arithmetic coding, generic template 0, no refinement or aggregation.
constexpr uint16_t kSymbolDictionaryFlags = 0x0000;
// The four AT pixels of template 0 at their nominal places (x, y as signed bytes).
constexpr int8_t kNominalAtPixels[8] = {3, -1, -3, -1, 2, -2, -2, -2};
// Text region: arithmetic coding, no refinement, one strip, reference corner top-left, not transposed.
constexpr uint16_t kTextRegionFlags = 0x0010;
// Region combination operator OR.
constexpr uint8_t kCombineOr = 0;

void appendBE32(ByteArray& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.add(b, 4);
}

void appendBE16(ByteArray& out, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  out.add(b, 2);
}

// Shapes that carry a symbol of their own: new marks and refinements (a refinement is coded as an
// ordinary symbol).
bool isSymbol(const Shape* s) { return s->getType() == Shape::kNewMark || s->getType() == Shape::kRefinement; }

uint32_t countSymbols(const ShapeList& shapes) {
  uint32_t n = 0;
  for (const AutoPtr<Shape>& s : shapes) n += isSymbol(s.get());
  return n;
}

// Symbol dictionary segments a text region refers to: their numbers and symbol counts.
struct DictionaryList {
  uint32_t totalSymbols = 0;
  uint32_t count = 0;
  uint32_t symbols[kMaxReferredSegments] = {};
  uint32_t segments[kMaxReferredSegments] = {};

  void add(uint32_t segment, uint32_t symbolCount) {
    if (count == kMaxReferredSegments) ORV_THROW(kClass, Orvane::errInternalError, "JBIG2Encoder : too many referred segments.");
    segments[count] = segment;
    symbols[count] = symbolCount;
    ++count;
    totalSymbols += symbolCount;
  }
};

class JBIG2EncoderImpl final : public JBIG2Encoder {
 public:
  explicit JBIG2EncoderImpl(const Params* params) : dictionary_(JB2Dictionary::create()), pages_(0, 0, nullptr, kPageAllocationUnit) {
    if (params) params_ = *params;
  }

  void addPage(const uint8_t* bits, int32_t stride, int32_t packed, int32_t width, int32_t height, const uint8_t* colourPixels,
               int32_t, int32_t, const Params*) override {
    if (dictionaryGenerated_ || failure_) {
      ORV_THROW(kClass, Orvane::errOperationFailed, "JBIG2Encoder : Cannot add page due to existing dictionary.");
    }
    if (colourPixels) ORV_THROW(kClass, Orvane::errOperationFailed, "JBIG2Encoder : Don't support JB2 compatible palette.");
    AutoPtr<JB2Page> page = JB2Page::create(width, height);
    extractShapes(width, height, packed, stride, bits, nullptr, 0, 0, page.get());
    page->compact();
    pages_.add(page);
  }

  bool isDjbzEmpty() override {
    generateDict(true);
    return dictionary_->getShapes().isEmpty();
  }

  void encodeDjbz(Orvane::Storage* storage) override {
    if (!isDjbzEmpty()) encodeGlobalSegments(storage);
  }

  AutoPtr<Orvane::DjVu::Chunk> encodeDjbzChunk() override {
    if (isDjbzEmpty()) return AutoPtr<Orvane::DjVu::Chunk>();
    return _Orv_Internal_NS_::encodedChunk("JB2d", [this](Orvane::Storage* s) { encodeDjbz(s); });
  }

  uint32_t getPageCount() const override { return pages_.getSize(); }

  bool isSjbzEmpty(uint32_t i) override {
    checkIndex(i);
    generateDict(false);
    return pages_[i]->getShapes().isEmpty();
  }

  void encodeSjbz(uint32_t i, Orvane::Storage* storage) override { encodePage(i, storage); }

  AutoPtr<Orvane::DjVu::Chunk> encodeSjbzChunk(uint32_t i) override {
    return _Orv_Internal_NS_::encodedChunk("JB2p", [this, i](Orvane::Storage* s) { encodeSjbz(i, s); });
  }

  bool isFGbzEmpty(uint32_t) override { return true; }

  void encodeFGbz(uint32_t, Orvane::Storage*) override {
    ORV_THROW(kClass, Orvane::errNotImplemented, "JBIG2Encoder: does not support palette!");
  }

  AutoPtr<Orvane::DjVu::Chunk> encodeFGbzChunk(uint32_t) override {
    ORV_THROW(kClass, Orvane::errNotImplemented, "JBIG2Encoder: does not support palette!");
  }

  void writeFileHeader(Orvane::Storage*) override {}
  void writeEndOfFile(Orvane::Storage*) override {}

  void encodeGlobalSegments(Orvane::Storage* storage) override {
    globalList_ = DictionaryList();
    generateDict(true);
    symbolIds_.clear();
    lastSymbolId_ = -1;
    // The globals are numbered from 0 on every call, so the payload is the same each time.
    segmentCounter_ = 0;
    exportSymbols(dictionary_->getShapes(), kGlobalPage, storage, globalList_);
    firstPageSegment_ = segmentCounter_;
    globalsWritten_ = true;
  }

  void encodePage(uint32_t i, Orvane::Storage* storage) override {
    checkIndex(i);
    generateDict(false);
    const ShapeList& dictionary = dictionary_->getShapes();
    if (!dictionary.isEmpty() && !globalsWritten_) {
      ORV_THROW(kClass, Orvane::errOperationFailed, "JBIG2Encoder : The global segments must be written before the pages.");
    }
    symbolIds_.clear();
    lastSymbolId_ = -1;
    assignSymbolIds(dictionary);
    segmentCounter_ = firstPageSegment_;
    const JB2Page* page = pages_[i].get();
    writePageInformation(page->getWidth(), page->getHeight(), storage);
    DictionaryList referred = globalList_;
    const ShapeList& shapes = page->getShapes();
    exportSymbols(shapes, kPageNumber, storage, referred);
    writeTextRegion(shapes, page->getWidth(), page->getHeight(), referred, storage);
  }

  void encodeEmptyPage(uint32_t, int32_t width, int32_t height, Orvane::Storage* storage) override {
    segmentCounter_ = firstPageSegment_;
    writePageInformation(width, height, storage);
  }

 private:
  void checkIndex(uint32_t i) const {
    if (i >= pages_.getSize()) ORV_THROW(kClass, Orvane::errInvalidParam, "JBIG2Encoder : inPageIndex over page index.");
  }

  // Classifies once: into a shared dictionary (never sorted: the symbol order is the store order), or
  // page by page. A failure after the pages were emptied is kept and thrown again by every later request.
  void generateDict(bool shared) {
    if (failure_) throw Orvane::Exception(*failure_);
    if (dictionaryGenerated_) return;
    if (pages_.isEmpty()) ORV_THROW(kClass, Orvane::errOperationFailed, "JBIG2Encoder : No pages.");
    try {
      if (shared) {
        generateSharedDictionary(pages_, dictionary_.get(), params_.qualityPolicy, params_.refineThreshold, false);
        dictionary_->compact();
      } else {
        for (uint32_t i = 0; i < pages_.getSize(); ++i) {
          classifyPageShapes(pages_[i].get(), params_.qualityPolicy, params_.refineThreshold, false);
        }
      }
    } catch (const Orvane::Exception& e) {
      failure_ = std::make_unique<Orvane::Exception>(e);
      throw;
    }
    dictionaryGenerated_ = true;
  }

  // Gives the symbols of a store the next identifiers, in store order.
  void assignSymbolIds(const ShapeList& shapes) {
    for (const AutoPtr<Shape>& s : shapes) {
      if (isSymbol(s.get())) symbolIds_[s.get()] = uint32_t(++lastSymbolId_);
    }
  }

  uint32_t symbolIdOf(const Shape* s) const {
    const Shape* symbol = isSymbol(s) ? s : s->getReference();
    const auto it = symbolIds_.find(symbol);
    if (it == symbolIds_.end()) ORV_THROW(kClass, Orvane::errInternalError, "JBIG2Encoder : shape without a symbol.");
    return it->second;
  }

  // Writes one segment: the header (T.88 7.2) and data.
  void writeSegment(uint8_t type, uint32_t page, bool retain, const DictionaryList* referred, const ByteArray& data,
                    Orvane::Storage* storage) {
    const uint32_t number = segmentCounter_++;
    const uint32_t referredCount = referred ? referred->count : 0;
    ByteArray header(0, 32);
    appendBE32(header, number);
    header.add(uint8_t(type | (page >= kLongPageAssociation ? kLongPageFlag : 0)));
    header.add(uint8_t((referredCount << 5) | (((1u << referredCount) - 1) << 1) | (retain ? 1 : 0)));
    for (uint32_t k = 0; k < referredCount; ++k) {
      const uint32_t r = referred->segments[k];
      if (number <= 256) {
        header.add(uint8_t(r));
      } else if (number <= 65536) {
        appendBE16(header, uint16_t(r));
      } else {
        appendBE32(header, r);
      }
    }
    if (page < kLongPageAssociation) {
      header.add(uint8_t(page));
    } else {
      appendBE32(header, page);
    }
    appendBE32(header, data.getSize());
    storage->writeBytes(header.getBuffer(), header.getSize());
    storage->writeBytes(data.getBuffer(), data.getSize());
  }

  void writePageInformation(int32_t width, int32_t height, Orvane::Storage* storage) {
    if (width < 0 || height < 0) {
      ORV_THROW(kClass, Orvane::errInvalidParam, Orvane::String::format("JBIG2Encoder : page size %dx%d.", width, height));
    }
    ByteArray data(0, 19);
    appendBE32(data, uint32_t(width));
    appendBE32(data, uint32_t(height));
    appendBE32(data, 0);  // x resolution unknown
    appendBE32(data, 0);  // y resolution unknown
    data.add(kPageInformationFlags);
    appendBE16(data, 0);  // no striping
    writeSegment(kPageInformationSegment, kPageNumber, false, nullptr, data, storage);
  }

  // Writes the symbols of a store as one symbol dictionary segment and lists it; no symbols, no segment.
  void exportSymbols(const ShapeList& shapes, uint32_t page, Orvane::Storage* storage, DictionaryList& list) {
    const uint32_t count = countSymbols(shapes);
    if (count == 0) return;
    contexts_.reset();
    contexts_.setCodeLength(codeLengthFor(count));
    assignSymbolIds(shapes);
    ByteArray data;
    appendBE16(data, kSymbolDictionaryFlags);
    data.add(reinterpret_cast<const uint8_t*>(kNominalAtPixels), sizeof(kNominalAtPixels));
    appendBE32(data, count);  // exported
    appendBE32(data, count);  // new
    {
      MQEncoder mq(data);
      // Height classes are relative to the previous symbol of this segment only.
      int64_t previousHeight = 0;
      for (const AutoPtr<Shape>& s : shapes) {
        if (!isSymbol(s.get())) continue;
        const ShapeBitmap& bitmap = *s->getBitmap();
        encodeInteger(mq, contexts_.iadh, int64_t(bitmap.height) - previousHeight);
        previousHeight = bitmap.height;
        encodeInteger(mq, contexts_.iadw, bitmap.width);
        encodeGenericBitmap(mq, contexts_.generic.getBuffer(), bitmap, work_);
        encodeOOB(mq, contexts_.iadw);
      }
      // Export runs: none skipped, then all.
      encodeInteger(mq, contexts_.iaex, 0);
      encodeInteger(mq, contexts_.iaex, count);
      mq.flush();
    }
    const uint32_t number = segmentCounter_;
    writeSegment(kSymbolDictionarySegment, page, true, nullptr, data, storage);
    list.add(number, count);
  }

  // Places every shape but non-marks as an instance of its symbol, one strip per instance.
  void writeTextRegion(const ShapeList& shapes, int32_t width, int32_t height, const DictionaryList& referred,
                       Orvane::Storage* storage) {
    uint32_t instances = 0;
    const Shape* first = nullptr;
    for (const AutoPtr<Shape>& s : shapes) {
      if (s->getType() == Shape::kNonMark) continue;
      if (!first) first = s.get();
      ++instances;
    }
    if (instances == 0) return;
    contexts_.reset();
    const uint32_t codeLength = codeLengthFor(referred.totalSymbols);
    contexts_.setCodeLength(codeLength);
    ByteArray data;
    appendBE32(data, uint32_t(width));
    appendBE32(data, uint32_t(height));
    appendBE32(data, 0);
    appendBE32(data, 0);
    data.add(kCombineOr);
    appendBE16(data, kTextRegionFlags);
    appendBE32(data, instances);
    {
      MQEncoder mq(data);
      int64_t stripT = first->getY();
      encodeInteger(mq, contexts_.iadt, stripT);
      stripT = -stripT;
      int64_t firstS = 0;
      for (const AutoPtr<Shape>& s : shapes) {
        if (s->getType() == Shape::kNonMark) continue;
        encodeInteger(mq, contexts_.iadt, s->getY() - stripT);
        stripT = s->getY();
        encodeInteger(mq, contexts_.iafs, s->getX() - firstS);
        firstS = s->getX();
        encodeSymbolId(mq, contexts_.iaid.getBuffer(), codeLength, symbolIdOf(s.get()));
        encodeOOB(mq, contexts_.iads);
      }
      mq.flush();
    }
    writeSegment(kImmediateTextRegionSegment, kPageNumber, false, &referred, data, storage);
  }

  Params params_;
  bool dictionaryGenerated_ = false;
  bool globalsWritten_ = false;
  std::unique_ptr<Orvane::Exception> failure_;
  AutoPtr<JB2Dictionary> dictionary_;
  Orvane::SimpleArray<AutoPtr<JB2Page>> pages_;
  std::unordered_map<const Shape*, uint32_t> symbolIds_;
  DictionaryList globalList_;
  uint32_t segmentCounter_ = 0;
  uint32_t firstPageSegment_ = 0;
  int64_t lastSymbolId_ = -1;
  JBIG2Contexts contexts_;
  ByteArray work_;
};

}  // namespace

namespace Orvane::DjVu::JBIG2 {

AutoPtr<JBIG2Encoder> JBIG2Encoder::create(const Params* params) { return AutoPtr<JBIG2Encoder>(new JBIG2EncoderImpl(params)); }

}  // namespace Orvane::DjVu::JBIG2
