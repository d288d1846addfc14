// Helpers of the bookmark tests: outlines as plain trees, NAVM payloads built by hand, and the
// outline text djvused reads and prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "../chunkmanager/serialize_test_util.h"
#include "blocksortcoder/bzz.h"
#include "bookmark/bookmark.h"
#include "orv_error.h"

namespace orv_test {

// An outline node as plain values; the root has an empty title and link.
struct Node {
  // Both are byte strings compared exactly, so two nodes are equal only when every byte of the
  // title and link matches.
  std::string title, link;
  std::vector<Node> children;
  // The comparison is deep: vector equality compares the children recursively and in order, so the
  // same children in a different order are not equal.
  bool operator==(const Node& o) const { return title == o.title && link == o.link && children == o.children; }
};

// gtest finds this overload in the type's namespace and uses it in failure messages. Each node
// prints as ("title" "link" children...) with the text written unescaped.
inline void PrintTo(const Node& n, std::ostream* os) {
  *os << "(\"" << n.title << "\" \"" << n.link << "\"";
  for (const Node& c : n.children) {
    *os << " ";
    PrintTo(c, os);
  }
  *os << ")";
}

// Copies a Bookmark tree into plain Nodes depth-first, keeping child order, so whole outlines
// compare with one EXPECT_EQ.
inline Node toNode(Orvane::DjVu::Bookmark* b) {
  Node n{text(b->getTitle()), text(b->getLink()), {}};
  for (Orvane::AutoPtr<Orvane::DjVu::Bookmark>& c : b->getChildren()) n.children.push_back(toNode(c.get()));
  return n;
}

// Does the reverse of toNode: each child subtree is built completely before it is added, so
// sibling order follows the Node's vector.
inline Orvane::AutoPtr<Orvane::DjVu::Bookmark> toBookmark(const Node& n) {
  Orvane::AutoPtr<Orvane::DjVu::Bookmark> b = Orvane::DjVu::Bookmark::create(S(n.title), S(n.link));
  for (const Node& c : n.children) b->getChildren().add(toBookmark(c));
  return b;
}

// The uncompressed payload that `encode` writes.
inline Bytes encodeToBytes(Orvane::DjVu::Bookmark* b) {
  Orvane::AutoPtr<Orvane::MemoryStorage> out = Orvane::MemoryStorage::create();
  b->encode(out.get());
  return memoryBytes(out.get());
}

// Any error that decode reports passes straight to the caller; the failure tests rely on this
// through expectFailure.
inline Orvane::AutoPtr<Orvane::DjVu::Bookmark> decodeBytes(const Bytes& payload) {
  Orvane::AutoPtr<Orvane::MemoryStorage> in = Orvane::MemoryStorage::create(payload.data(), payload.size());
  return Orvane::DjVu::Bookmark::decode(in.get());
}

// The bytes of an uncompressed payload, written field by field.
struct Payload {
  Bytes bytes;
  // Writes a two-byte big-endian count and keeps only the low 16 bits. For example, 300 gives 0x01
  // 0x2C, and 0x10001 gives 0x00 0x01.
  Payload& count(uint32_t n) {
    bytes.push_back(uint8_t(n >> 8));
    bytes.push_back(uint8_t(n));
    return *this;
  }
  Payload& byte(uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  // Writes a three-byte big-endian length, so 5 gives 00 00 05. Bits above 24 are dropped.
  Payload& length(uint32_t n) {
    bytes.push_back(uint8_t(n >> 16));
    bytes.push_back(uint8_t(n >> 8));
    bytes.push_back(uint8_t(n));
    return *this;
  }
  Payload& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A whole bookmark head: child count, title and link.
  Payload& bookmark(uint8_t children, const std::string& title, const std::string& link) {
    // The child count here is a single byte, unlike count(). For example, bookmark(0, "A", "#1")
    // appends 00, then 00 00 01 'A', then 00 00 02 '#' '1'.
    return byte(children).length(uint32_t(title.size())).raw(title).length(uint32_t(link.size())).raw(link);
  }
};

// BZZ of `plain`.
inline Bytes bzz(const Bytes& plain) {
  Orvane::AutoPtr<Orvane::MemoryStorage> packed = Orvane::MemoryStorage::create();
  Orvane::AutoPtr<Orvane::DjVu::DeflateStream> out = Orvane::DjVu::DeflateStream::create(packed.get());
  // An empty input writes nothing, but flushBuffer still runs, so packed holds whatever the stream
  // emits for no data.
  if (!plain.empty()) out->writeBytes(plain.data(), plain.size());
  out->flushBuffer();
  return memoryBytes(packed.get());
}

// What BZZ data decompresses to.
inline Bytes unbzz(const Bytes& packed) {
  Orvane::AutoPtr<Orvane::MemoryStorage> in = Orvane::MemoryStorage::create(packed.data(), packed.size());
  Orvane::AutoPtr<Orvane::DjVu::InflateStream> bzzIn = Orvane::DjVu::InflateStream::create(in.get());
  Bytes out;
  uint8_t buf[4096];
  size_t n;
  while ((n = bzzIn->readBytes(buf, sizeof buf, false)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// Copies the chunk's stored bytes as they are, with no decompression, so a NAVM or ANTz payload
// comes back still packed.
inline Bytes payloadOf(Orvane::DjVu::Chunk* chunk) {
  Orvane::DjVu::Data* data = chunk->getData();
  return Bytes(data->getBuffer(), data->getBuffer() + data->getSize());
}

// Runs `body`, which must throw an Orvane::Exception with `code` whose text holds `words`.
template <class Body>
void expectFailure(Body&& body, Orvane::ErrorCode code, const std::string& words) {
  // Only Orvane::Exception is caught; any other exception leaves the helper. If body returns
  // normally, ADD_FAILURE records a non-fatal failure and the test goes on.
  try {
    body();
    ADD_FAILURE() << "no failure; expected: " << words;
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), code) << e.what();
    // words only needs to be a substring of what(), not the whole message.
    EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
  }
}

// The outline text of djvused's print-outline (with -u) as the top-level nodes under a root.
class OutlineText {
 public:
  // Text that is empty or only whitespace yields a root with no children. Otherwise the text must
  // be "(bookmarks" followed by entries and a closing ')'.
  static Node parse(const std::string& s) {
    OutlineText p(s);
    Node root;
    p.space();
    if (p.at_ == s.size()) return root;
    p.expect('(');
    p.space();
    // The keyword is checked with a non-fatal expectation, and its nine bytes are then skipped
    // whatever they held.
    const std::string head = s.substr(p.at_, 9);
    EXPECT_EQ(head, "bookmarks") << s;
    p.at_ += 9;
    // Entries are read for as long as the next non-space byte is '('; anything else must be the
    // closing ')'.
    for (p.space(); p.at_ < s.size() && s[p.at_] == '('; p.space()) root.children.push_back(p.entry());
    p.expect(')');
    return root;
  }

  // The text set-outline reads for the children of `root`: every text quoted, '"' and '\' escaped,
  // control bytes as octal escapes, other bytes as they are.
  static std::string print(const Node& root) {
    // For example, a root with the single child ("A", "#1") prints as (bookmarks ("A" "#1"))\n,
    // with a space before each entry.
    std::string out = "(bookmarks";
    for (const Node& c : root.children) printEntry(c, out);
    return out + ")\n";
  }

 private:
  explicit OutlineText(const std::string& s) : s_(s) {}

  static void quoted(const std::string& t, std::string& out) {
    out += '"';
    for (const char c : t) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20 || u == 0x7f) {
        // Always three octal digits, so a newline 0x0A becomes \012 and 0x7F becomes \177. The
        // parser reads these back with string().
        const char octal[5] = {'\\', char('0' + (u >> 6)), char('0' + ((u >> 3) & 7)), char('0' + (u & 7)), 0};
        out += octal;
      } else {
        out += c;
      }
    }
    out += '"';
  }
  static void printEntry(const Node& n, std::string& out) {
    out += " (";
    quoted(n.title, out);
    out += ' ';
    quoted(n.link, out);
    for (const Node& c : n.children) printEntry(c, out);
    out += ')';
  }

  // Only space, newline, tab and carriage return are skipped.
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  void expect(char c) {
    // ASSERT_* inside a void helper returns from the helper only. The test is marked failed, but
    // the caller keeps parsing.
    ASSERT_LT(at_, s_.size()) << "outline text ends early";
    ASSERT_EQ(s_[at_], c) << "at " << at_ << " of " << s_;
    ++at_;
  }
  std::string string() {
    std::string out;
    expect('"');
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c == '\\' && at_ < s_.size()) {
        c = s_[at_++];
        // Takes one to three octal digits. For example, \101 gives 'A', and \12 stops at the first
        // byte that is not an octal digit.
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          for (int i = 0; i < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++i)
            v = v * 8 + (s_[at_++] - '0');
          c = char(v);
        } else {
          // Any other escaped byte, such as \" or \\, stands for itself.
          const std::string from = "ntrbfva", to = "\n\t\r\b\f\v\a";
          const size_t k = from.find(c);
          if (k != std::string::npos) c = to[k];
        }
      }
      // An unterminated string ends the loop at the end of the text, and the expect('"') that
      // follows then fails.
      out += c;
    }
    expect('"');
    return out;
  }
  Node entry() {
    Node n;
    expect('(');
    space();
    n.title = string();
    space();
    n.link = string();
    // Nested entries are read recursively, so a child's own children are consumed before the
    // parent's closing ')'.
    for (space(); at_ < s_.size() && s_[at_] == '('; space()) n.children.push_back(entry());
    expect(')');
    return n;
  }

  // This is a reference to the caller's text; the parser object only lives inside parse, while
  // that text exists.
  const std::string& s_;
  // Read position in s_, advanced by every helper.
  size_t at_ = 0;
};

}  // namespace orv_test
