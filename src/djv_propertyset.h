// Property sets: ordered maps of text keys to text values with their own compact byte encoding.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane {
class Stream;
}

namespace Orvane::DjVu {

class PropertySetIterator;

// A map of UTF-8 keys to UTF-8 values (either may be empty or hold any byte), ordered by the
// unsigned byte order of String::compare. Counted; belongs to one thread at a time.
class PropertySet : public Referable {
 public:
  ~PropertySet() override = default;

  virtual uint32_t count() const = 0;
  virtual bool isEmpty() const = 0;
  virtual void clear() = 0;
  virtual bool has(const String& key) const = 0;
  // A copy of the value; the empty text when the key is absent.
  virtual String get(const String& key) const = 0;
  // Adds the key (also with an empty value); for a present key an empty value removes the entry
  // and any other value replaces the old one.
  virtual void set(const String& key, const String& value) = 0;
  // Removes the entry; an absent key does nothing.
  virtual void erase(const String& key) = 0;
  // A new iterator at the end position; it keeps this set alive.
  virtual AutoPtr<PropertySetIterator> createIterator() = 0;
  virtual AutoPtr<PropertySet> clone() const = 0;
  // Writes every entry in key order (4-byte big-endian key length, key bytes, the same for the
  // value) and the end marker 00 00 FF FF. A key or value of exactly 65535 bytes (which would
  // read back as the end marker) or of 2^32 bytes or more throws errInvalidParam before anything
  // is written. Stream failures propagate.
  virtual void encode(Stream* stream) const = 0;
  // Replaces the content with the encoded form read from the stream. A value length equal to the
  // end marker, or a length no String can hold, throws errDataBroken "PropertySet data broken!";
  // a stream that ends early throws its own read error. Entries read before a failure stay.
  // Long texts are read in bounded pieces, so a claimed length costs only the bytes present.
  virtual void decode(Stream* stream) = 0;
  // Copies every entry of `other` into this set (added or overwritten, empty values too).
  // Anything but a set of this implementation (null included) throws errInvalidParam
  // "inPropSet is NULL!" and leaves this set unchanged.
  virtual void merge(const PropertySet* other) = 0;
  // Same entries with byte-equal values; the argument rule of merge applies.
  virtual bool isIdenticalTo(const PropertySet* other) const = 0;

  static AutoPtr<PropertySet> create();
  // A new set filled by decode from the stream; decode's failures propagate.
  static AutoPtr<PropertySet> create(Stream* stream);
};

// Walks a set in key order. A new iterator stands at the end position; next moves to the first
// entry from there, else to the following one, and returns whether it now stands on an entry
// (after false it is back at the end). getKey and getValue are only valid on an entry.
class PropertySetIterator : public Referable {
 public:
  ~PropertySetIterator() override = default;
  virtual bool next() = 0;
  virtual void reset() = 0;
  virtual String getKey() const = 0;
  virtual String getValue() const = 0;
};

}  // namespace Orvane::DjVu
