// Regular expressions over Oniguruma, the matcher and String::split.
#include "orv_regex.h"

#include <oniguruma.h>

#include <cstdint>
#include <cstring>

#include "orv_error.h"
#include "orv_memory.h"

namespace Orvane {

namespace {

// Shared by every RegExImpl constructor, so Oniguruma is set up before the first `onig_new` and
// only once per process.
constinit OnceFlag onigInitOnce;

void initializeOniguruma() {
  // Only UTF-8 is registered, the one encoding each pattern here is compiled with.
  OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
  if (onig_initialize(encodings, 1) != ONIG_NORMAL)
    ORV_THROW("Orvane::RegExImpl::RegExImpl", errInitializationFailed, "onig_initialize failed");
}

const UChar* bytes(const char* p) { return reinterpret_cast<const UChar*>(p); }

// Pointer order without comparing unrelated pointers directly (a null pointer is below all).
bool below(const char* a, const char* b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }

// Called with the `OnigErrorInfo` from `onig_new` for compile errors, and with null for
// `onig_match` or `onig_search` errors, which carry none.
String onigErrorText(int code, OnigErrorInfo* info) {
  UChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
  if (info)
    onig_error_code_to_str(text, code, info);
  else
    onig_error_code_to_str(text, code);
  return String(Utf8Str(reinterpret_cast<const char*>(text)));
}

// Wraps one `OnigRegion`, whose begin and end values are byte offsets from `textStart_`; group 0
// is the whole match.
class RegionImpl : public Region {
 public:
  RegionImpl(RegEx* regex, const char* textStart, const char* textEnd, const char* searchStart,
             const char* searchEnd)
      : regex_(regex), textStart_(textStart), textEnd_(textEnd), searchStart_(searchStart), searchEnd_(searchEnd) {
    region_ = onig_region_new();
    if (!region_) ORV_THROW_CODE("Orvane::RegionImpl::RegionImpl", errInternalError);
  }
  // The second argument 1 makes Oniguruma free the region struct as well as its arrays.
  ~RegionImpl() override { onig_region_free(region_, 1); }

  int32_t getCount() const override { return region_->num_regs; }
  int32_t getBegin(int32_t i) const override { return region_->beg[checkRange(i)]; }
  int32_t getEnd(int32_t i) const override { return region_->end[checkRange(i)]; }
  int32_t getLength(int32_t i) const override {
    const int32_t k = checkRange(i);
    // A group that took no part has begin -1 and reads as length 0.
    return region_->beg[k] < 0 ? 0 : region_->end[k] - region_->beg[k];
  }
  // A group that took no part has offset -1: no pointer is formed before the text.
  const char* getBeginPtr(int32_t i) const override {
    const int32_t b = getBegin(i);
    return b < 0 ? nullptr : textStart_ + b;
  }
  const char* getEndPtr(int32_t i) const override {
    const int32_t e = getEnd(i);
    return e < 0 ? nullptr : textStart_ + e;
  }
  const char* getTextStart() const override { return textStart_; }
  const char* getTextEnd() const override { return textEnd_; }
  const char* getSearchStart() const override { return searchStart_; }
  const char* getSearchEnd() const override { return searchEnd_; }
  void setSource(const String& source) override { source_ = source; }
  const String& getSource() const override { return source_; }

  // `searchInto` calls this so the region reports the bounds left after its defaults were applied.
  void setPointers(const char* textStart, const char* textEnd, const char* searchStart, const char* searchEnd) {
    textStart_ = textStart;
    textEnd_ = textEnd;
    searchStart_ = searchStart;
    searchEnd_ = searchEnd;
  }
  OnigRegion* onigRegion() const { return region_; }

 private:
  // The index must lie in [0, num_regs); with pattern "(a)(b)" num_regs is 3, so index 3 throws
  // errInvalidParam.
  int32_t checkRange(int32_t i) const {
    if (i < 0 || i >= region_->num_regs) ORV_THROW_CODE("Orvane::RegionImpl::check_range", errInvalidParam);
    return i;
  }

  AutoPtr<RegEx> regex_;  // keeps the pattern alive as long as the match
  const char* textStart_;
  const char* textEnd_;
  const char* searchStart_;
  const char* searchEnd_;
  OnigRegion* region_ = nullptr;
  String source_;
};

class RegExImpl : public RegEx {
 public:
  RegExImpl(const char* pattern, int32_t length) {
    callOnce(onigInitOnce, initializeOniguruma);
    OnigErrorInfo info;
    int r;
    {
      // Compiling here and `onig_free` in the destructor both hold the shared regex mutex, so they
      // never run at the same time.
      AutoLock lock(_Orv_Internal_NS_::getRegexMutex());
      r = onig_new(&regex_, bytes(pattern), bytes(pattern) + length, ONIG_OPTION_EXTEND, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_PERL_NG, &info);
    }
    if (r != ONIG_NORMAL) {
      regex_ = nullptr;
      ORV_THROW("Orvane::RegExImpl::RegExImpl", errInitializationFailed, onigErrorText(r, &info));
    }
  }
  ~RegExImpl() override {
    AutoLock lock(_Orv_Internal_NS_::getRegexMutex());
    onig_free(regex_);
  }

  AutoPtr<Region> search(const char* text, const char* start, const char* range, const char* end) override {
    if (!text) ORV_THROW_CODE("Orvane::RegExImpl::search", errInvalidParam);
    // Placeholder pointers; `searchInto` replaces them before searching, and on a mismatch the
    // region is released with the empty result.
    AutoPtr<RegionImpl> region(new RegionImpl(this, text, text, text, text));
    return searchInto(region.get(), text, start, range, end) ? AutoPtr<Region>(region) : AutoPtr<Region>();
  }

  AutoPtr<Region> match(const char* text, const char* at, const char* end) override {
    if (!text) ORV_THROW_CODE("Orvane::RegExImpl::match", errInvalidParam);
    // A null `end` counts as below `text`, so match("abc", nullptr, nullptr) gets end = text+3 and
    // at = text.
    if (below(end, text)) end = text + strlen(text);
    if (below(at, text)) at = text;
    if (below(end, at)) return AutoPtr<Region>();
    AutoPtr<RegionImpl> region(new RegionImpl(this, text, end, at, end));
    // Anchored at `at`: ONIG_MISMATCH means no match there, and any other negative value is an
    // error.
    const int r = onig_match(regex_, bytes(text), bytes(end), bytes(at), region->onigRegion(), ONIG_OPTION_NONE);
    if (r == ONIG_MISMATCH) return AutoPtr<Region>();
    if (r < 0) ORV_THROW("Orvane::RegExImpl::match", errInternalError, onigErrorText(r, nullptr));
    return AutoPtr<Region>(region);
  }

  // Searches with the defaults of `search` into `region`, whose pointers are set to the ones used;
  // false when nothing matched.
  bool searchInto(RegionImpl* region, const char* text, const char* start, const char* range, const char* end) {
    if (below(end, text)) end = text + strlen(text);
    if (below(start, text)) start = text;
    // A `range` before `start` is replaced by `end`, so the search always runs forward; with all
    // of start, range and end null on "hello", it scans text to text+5.
    if (below(range, start)) range = end;
    if (below(end, start)) return false;
    if (below(end, range)) range = end;
    region->setPointers(text, end, start, range);
    const int r = onig_search(regex_, bytes(text), bytes(end), bytes(start), bytes(range), region->onigRegion(),
                              ONIG_OPTION_NONE);
    if (r == ONIG_MISMATCH) return false;
    if (r < 0) ORV_THROW("Orvane::RegExImpl::search", errInternalError, onigErrorText(r, nullptr));
    return true;
  }

 private:
  regex_t* regex_ = nullptr;
};

// Searches `subject` from byte `from` with a region that holds the subject itself, so the match
// never points into a buffer that dies with the caller's value.
AutoPtr<Region> searchStoredSubject(RegEx* regex, const String& subject, int32_t from) {
  // Relies on the RegEx being the RegExImpl that RegEx::create makes.
  auto* impl = static_cast<RegExImpl*>(regex);
  AutoPtr<RegionImpl> region(new RegionImpl(regex, nullptr, nullptr, nullptr, nullptr));
  // The subject is copied into the region before its buffer is taken, so all match pointers point
  // into the region's own string.
  region->setSource(subject);
  const char* text = region->getSource().c_str();
  const char* end = text + region->getSource().getLength();
  // `from` is a byte offset; if it lies past the end, `searchInto` finds `end` below `start` and
  // reports no match.
  if (!impl->searchInto(region.get(), text, text + from, end, end)) return AutoPtr<Region>();
  return AutoPtr<Region>(region);
}

}  // namespace

AutoPtr<RegEx> RegEx::create(const char* pattern, int32_t length) {
  if (!pattern || length < 0) ORV_THROW_CODE("Orvane::RegEx::create", errInvalidParam);
  return AutoPtr<RegEx>(new RegExImpl(pattern, length));
}

RegExMatcher::RegExMatcher(const String& pattern) : regex_(RegEx::create(pattern.getBuffer(), pattern.getLength())) {}

bool RegExMatcher::search(const String& subject) {
  // Each search drops the previous match.
  region_ = searchStoredSubject(regex_.get(), subject, 0);
  return static_cast<bool>(region_);
}

// Resumes at the end of the current match; an empty match repeats at the same begin, which ends
// the iteration: "x*" on "ab" matches empty at 0, the next search again matches at 0, so this
// returns false.
bool RegExMatcher::next() {
  if (!region_) return false;
  const int32_t previousBegin = region_->getBegin(0);
  // Keeps the previous match, with the subject it holds, alive while its subject is passed to the
  // next search.
  const AutoPtr<Region> current = region_;
  region_ = searchStoredSubject(regex_.get(), current->getSource(), current->getEnd(0));
  return region_ && region_->getBegin(0) != previousBegin;
}

String RegExMatcher::group(int32_t i) const {
  if (!region_) ORV_THROW_CODE("Orvane::RegExMatcher::group", errInvalidParam);
  const int32_t length = region_->getLength(i);
  // Both a group that took no part and an empty group give an empty String.
  if (region_->getBegin(i) < 0 || length == 0) return String();
  return String(Utf8Str(region_->getBeginPtr(i)), length);
}

void RegExMatcher::release() {
  // The region goes first; it holds its own reference to the pattern.
  region_ = nullptr;
  regex_ = nullptr;
}

// `out` is cleared first; when nothing matches, false is returned and `out` stays empty rather
// than holding the subject. "a,,b" split on "," gives "a","","b", or "a","b" with `skipEmpty`: the
// second comma begins at p = 2, so its empty part is skipped.
bool String::split(const String& subject, const String& pattern, SimpleArray<String, 1>& out, bool skipEmpty) {
  out.free();
  RegExMatcher matcher(pattern);
  if (!matcher.search(subject)) return false;
  int32_t p = 0;
  do {
    const AutoPtr<Region>& match = matcher.getRegion();
    const int32_t begin = match->getBegin(0);
    if (p < begin || !skipEmpty) out.add(subject.substring(p, begin - p));
    p = match->getEnd(0);
  } while (matcher.next());
  if (p < subject.getLength() || !skipEmpty) out.add(subject.substring(p));
  return true;
}

}  // namespace Orvane
