// WMI queries: the WQL subset, the WHERE filter and the walk over the result rows.
#include "orv_wmi.h"

#include "orv_error.h"
#include "orv_memory.h"
#include "orv_wmi_internal.h"

namespace Orvane {

namespace {

using _Orv_Internal_NS_::isWmiBlank;
using _Orv_Internal_NS_::WmiClass;

[[noreturn]] void throwQueryFailed() {
  ORV_THROW("Orvane::WmiQueryImpl::WmiQueryImpl", errInitializationFailed, "IWbemServices::ExecQuery failed!");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

// A number's text without its leading zeros ("-0" becomes "0"), or "" when `text` is not
// [-]digits. Numbers of any length compare exactly this way.
String canonicalNumber(const String& text) {
  const char* p = text.getBuffer();
  const char* end = text.getEnd();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end) return String();
  for (const char* q = p; q < end; ++q) {
    if (!isDigit(*q)) return String();
  }
  while (p + 1 < end && *p == '0') ++p;
  const String digits(Utf8Str(p), int32_t(end - p));
  return negative && digits != String(Utf8Str("0")) ? String(Utf8Str("-")) + digits : digits;
}

enum class TokenKind { kEnd, kName, kText, kNumber, kStar, kComma, kEquals };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  String text;  // a name, the unescaped text of a literal, or a number's canonical text
};

// Splits the query into tokens; any byte outside the subset fails the query.
class Tokenizer {
 public:
  explicit Tokenizer(const String& query) : p_(query.getBuffer()), end_(query.getEnd()) {}

  Token next() {
    while (p_ < end_ && isWmiBlank(*p_)) ++p_;
    Token t;
    if (p_ == end_) return t;
    const char c = *p_;
    if (c == '*' || c == ',' || c == '=') {
      ++p_;
      t.kind = c == '*' ? TokenKind::kStar : c == ',' ? TokenKind::kComma : TokenKind::kEquals;
    } else if (isNameStart(c)) {
      const char* start = p_;
      while (p_ < end_ && isNameChar(*p_)) ++p_;
      t.kind = TokenKind::kName;
      t.text = String(Utf8Str(start), int32_t(p_ - start));
    } else if (isDigit(c) || c == '-') {
      const char* start = p_++;
      while (p_ < end_ && isDigit(*p_)) ++p_;
      t.kind = TokenKind::kNumber;
      t.text = canonicalNumber(String(Utf8Str(start), int32_t(p_ - start)));
      if (t.text.isEmpty()) throwQueryFailed();
    } else if (c == '\'' || c == '"') {
      t.kind = TokenKind::kText;
      t.text = quoted(c);
    } else {
      throwQueryFailed();
    }
    return t;
  }

 private:
  // The text of a literal opened by `quote`, escapes undone; an open end or another escape fails.
  String quoted(char quote) {
    SimpleArray<char> bytes;
    for (++p_;; ++p_) {
      if (p_ == end_) throwQueryFailed();
      char c = *p_;
      if (c == quote) break;
      if (c == '\\') {
        if (++p_ == end_) throwQueryFailed();
        c = *p_;
        if (c != '\\' && c != '\'' && c != '"') throwQueryFailed();
      }
      bytes.add(c);
    }
    ++p_;
    return String(Utf8Str(bytes.getBuffer()), int32_t(bytes.getSize()));
  }

  const char* p_;
  const char* end_;
};

bool isKeyword(const Token& t, const char* keyword) {
  return t.kind == TokenKind::kName && String::compareNoCase(t.text, String(Utf8Str(keyword))) == 0;
}

// The index of the class's property `name` (any case), or -1 when it has none.
int64_t findProperty(const WmiClass& c, const String& name) {
  for (uint32_t i = 0; i < c.propertyCount; ++i) {
    if (String::compareNoCase(name, String(Utf8Str(c.properties[i]))) == 0) return i;
  }
  return -1;
}

// The index of a property the query names; the query fails when the class has none.
uint32_t propertyIndex(const WmiClass& c, const String& name) {
  const int64_t i = findProperty(c, name);
  if (i < 0) throwQueryFailed();
  return uint32_t(i);
}

// One "name = literal" of a WHERE.
struct Condition {
  uint32_t property = 0;
  bool number = false;
  String literal;

  bool holdsFor(const String& value) const {
    return number ? canonicalNumber(value) == literal : String::compareNoCase(value, literal) == 0;
  }
};

class WmiQueryImpl final : public WmiQuery {
 public:
  WmiQueryImpl(const String& query, const String& root) {
    Tokenizer tokens(query);
    Token t = tokens.next();
    if (!isKeyword(t, "SELECT")) throwQueryFailed();
    // The selected names wait for the class that FROM names.
    SimpleArray<String> names;
    bool all = false;
    t = tokens.next();
    if (t.kind == TokenKind::kStar) {
      all = true;
      t = tokens.next();
    } else {
      for (;;) {
        if (t.kind != TokenKind::kName) throwQueryFailed();
        names.add(t.text);
        t = tokens.next();
        if (t.kind != TokenKind::kComma) break;
        t = tokens.next();
      }
    }
    if (!isKeyword(t, "FROM")) throwQueryFailed();
    t = tokens.next();
    if (t.kind != TokenKind::kName) throwQueryFailed();
    class_ = _Orv_Internal_NS_::findWmiClass(t.text);
    if (!class_) throwQueryFailed();
    selected_.setSize(class_->propertyCount);
    for (uint32_t i = 0; i < class_->propertyCount; ++i) selected_[i] = all;
    for (const String& name : names) selected_[propertyIndex(*class_, name)] = true;

    SimpleArray<Condition> conditions;
    t = tokens.next();
    if (isKeyword(t, "WHERE")) {
      do {
        t = tokens.next();
        if (t.kind != TokenKind::kName) throwQueryFailed();
        Condition c;
        c.property = propertyIndex(*class_, t.text);
        if (tokens.next().kind != TokenKind::kEquals) throwQueryFailed();
        t = tokens.next();
        if (t.kind != TokenKind::kText && t.kind != TokenKind::kNumber) throwQueryFailed();
        c.number = t.kind == TokenKind::kNumber;
        c.literal = t.text;
        conditions.add(c);
        t = tokens.next();
      } while (isKeyword(t, "AND"));
    }
    if (t.kind != TokenKind::kEnd) throwQueryFailed();

    SimpleArray<String> classRows;
    class_->readRows(root, classRows);
    const uint32_t width = class_->propertyCount;
    for (uint32_t row = 0; row + width <= classRows.getSize(); row += width) {
      bool match = true;
      for (const Condition& c : conditions) match = match && c.holdsFor(classRows[row + c.property]);
      if (!match) continue;
      for (uint32_t i = 0; i < width; ++i) values_.add(classRows[row + i]);
      ++rows_;
    }
  }

  bool next() override {
    if (nextRow_ < rows_) {
      current_ = int64_t(nextRow_++);
      return true;
    }
    current_ = -1;
    return false;
  }

  String getProperty(const String& name) override {
    if (current_ < 0 && !next()) ORV_THROW("Orvane::WmiQueryImpl::getProperty", errOperationFailed, "No more entry!");
    const int64_t i = findProperty(*class_, name);
    if (i >= 0 && selected_[uint32_t(i)]) return values_[uint32_t(current_) * class_->propertyCount + uint32_t(i)];
    return String();
  }

 private:
  const WmiClass* class_ = nullptr;
  SimpleArray<bool> selected_;   // per property of the class
  SimpleArray<String> values_;   // the matching rows, one after the other
  uint32_t rows_ = 0;
  uint32_t nextRow_ = 0;
  int64_t current_ = -1;  // the row getProperty reads; -1 before the first and after the last
};

}  // namespace

AutoPtr<WmiQuery> WmiQuery::create(const String& query) {
  return _Orv_Internal_NS_::createWmiQueryBelow(query, String(Utf8Str("/")));
}

String WmiQuery::quote(const String& text) {
  SimpleArray<char> bytes;
  bytes.add('\'');
  for (const char* p = text.getBuffer(); p < text.getEnd(); ++p) {
    if (*p == '\\' || *p == '\'') bytes.add('\\');
    bytes.add(*p);
  }
  bytes.add('\'');
  return String(Utf8Str(bytes.getBuffer()), int32_t(bytes.getSize()));
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::AutoPtr<Orvane::WmiQuery> createWmiQueryBelow(const Orvane::String& query, const Orvane::String& root) {
  return Orvane::AutoPtr<Orvane::WmiQuery>(new Orvane::WmiQueryImpl(query, root));
}

}  // namespace _Orv_Internal_NS_
