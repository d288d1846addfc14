// Compiled regular expressions (Oniguruma, Perl syntax with named groups), matches and a matcher.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane {

// One match: group 0 is the whole match, positions are byte offsets from the text start.
class Region : public Referable {
 public:
  ~Region() override = default;
  virtual int32_t getCount() const = 0;
  // Groups i < getCount(); any other index throws errInvalidParam (7). A group that took no part
  // in the match has begin and end -1, length 0 and null pointers.
  virtual int32_t getBegin(int32_t i) const = 0;
  virtual int32_t getEnd(int32_t i) const = 0;
  virtual int32_t getLength(int32_t i) const = 0;
  virtual const char* getBeginPtr(int32_t i) const = 0;
  virtual const char* getEndPtr(int32_t i) const = 0;
  // The pointers the match was made with.
  virtual const char* getTextStart() const = 0;
  virtual const char* getTextEnd() const = 0;
  virtual const char* getSearchStart() const = 0;
  virtual const char* getSearchEnd() const = 0;
  // Keeps `source` (the subject) alive as long as the region.
  virtual void setSource(const String& source) = 0;
  virtual const String& getSource() const = 0;
};

// A compiled pattern. Patterns are the program's own text (blanks and "#..." comments in them are
// ignored; escape them to match them): never compile outside text.
class RegEx : public Referable {
 public:
  ~RegEx() override = default;
  // Compiles `length` bytes of UTF-8 pattern; failure throws errInitializationFailed (14) with the
  // library's text.
  static AutoPtr<RegEx> create(const char* pattern, int32_t length);

  // Searches [start, range) of the text [text, end). A null text throws errInvalidParam (7); an
  // end below the text means the text's NUL, a start below the text the text, a range below the
  // start the end. No match gives null; a failed search (such as the retry limit) throws
  // errInternalError (-2) with the library's text.
  virtual AutoPtr<Region> search(const char* text, const char* start, const char* range, const char* end) = 0;
  // Matches at `at` with the same checks and defaults.
  virtual AutoPtr<Region> match(const char* text, const char* at, const char* end) = 0;
};

// Walks the matches of one pattern through one subject. Belongs to one thread.
class RegExMatcher {
 public:
  explicit RegExMatcher(const String& pattern);
  // Searches the whole subject, which the match keeps alive; true when something matched.
  bool search(const String& subject);
  // The next match after the current one; false when there is none, or when it begins where the
  // current one began (an empty match is not repeated).
  bool next();
  // Group i of the current match; "" for an empty group or one that took no part. Without a
  // current match, or with i not below the group count, throws errInvalidParam (7).
  String group(int32_t i) const;
  // The current match, null when there is none.
  const AutoPtr<Region>& getRegion() const { return region_; }
  void release();

 private:
  AutoPtr<RegEx> regex_;
  AutoPtr<Region> region_;
};

}  // namespace Orvane
