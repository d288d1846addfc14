// The JBIG2 encoder of one dictionary group: the JB2 encoder's pages and shapes written as embedded
// JBIG2 segment streams, one of global segments for the group and one per page.
#pragma once

#include <cstdint>

#include "jb2/jb2_encoder.h"

namespace Orvane::DjVu::JBIG2 {

// The streams are in the embedded form: no file header, every page stream is page 1 and has no
// end-of-page segment, and the shared dictionary is one symbol dictionary segment of its own (the
// globals) that the page streams refer to by its segment number. jbig2dec decodes a page as
// "jbig2dec -e globals page". encodeDjbz writes the globals, encodeSjbz a page; colour data and
// palettes are not supported.
class JBIG2Encoder : public JB2::JB2Encoder {
 public:
  ~JBIG2Encoder() override = default;

  // Write nothing: the embedded form has no file header and no end-of-file segment.
  virtual void writeFileHeader(Storage* storage) = 0;
  virtual void writeEndOfFile(Storage* storage) = 0;
  // Classifies into a shared dictionary (when nothing was classified yet) and writes it as one symbol
  // dictionary segment of page 0, numbered 0; nothing when it is empty. Repeated calls give the same
  // bytes. Pages written later number their segments after it.
  virtual void encodeGlobalSegments(Storage* storage) = 0;
  // Writes page i as page 1: page information, a symbol dictionary of the page's own symbols (when it
  // has any) and an immediate text region placing every shape (when it has any). An index past the
  // pages: errInvalidParam "JBIG2Encoder : inPageIndex over page index."; a non-empty shared
  // dictionary whose globals were not written yet: errOperationFailed.
  virtual void encodePage(uint32_t page, Storage* storage) = 0;
  // Writes only a page information segment of page 1 with the given size (30 bytes).
  virtual void encodeEmptyPage(uint32_t page, int32_t width, int32_t height, Storage* storage) = 0;

  // A new encoder with params (defaults when null).
  static AutoPtr<JBIG2Encoder> create(const Params* params = nullptr);
};

}  // namespace Orvane::DjVu::JBIG2
