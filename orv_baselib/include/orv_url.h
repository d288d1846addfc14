// URL texts: percent-encoding and decoding, splitting an HTTP URL, and file: URLs as local paths.
#pragma once

#include <cstdint>

#include "orv_string.h"

namespace Orvane {

// The components of a URL as `Url::separateUrl` finds them, none of them decoded. `extra` is
// everything from the first '?' or '#' on; `port` is 0 when the URL names none.
struct UrlParts {
  String scheme;
  String user;
  String password;
  String host;
  int32_t port = 0;
  String path;
  String extra;
};

// Every function treats the text as bytes.
namespace Url {

// The longest URL `separateUrl` reads (64 KiB): far above what browsers, proxies and servers pass
// on, and short enough that the split stays fast on hostile text.
constexpr int32_t kMaxUrlLength = 64 * 1024;
// The highest port number a URL may carry (TCP ports are 16-bit).
constexpr int32_t kMaxPort = 65535;

// The text up to its first NUL with every byte below 33 or above 125 and every one of
// % ^ & ` { } | [ ] " < > \ written as '%' and two lower-case hexadecimal digits. A result that
// would not fit a String throws errInvalidParam.
String encode(const String& text);
// True when every byte is printable ASCII (0x20 to 0x7E), every '%' is followed by two hexadecimal
// digits inside the text, and there is at least one such escape.
bool isEncoded(const String& text);
// The text with every escape replaced by its byte. A '%' without two characters after it, a
// non-hexadecimal digit after a '%', and an escape that gives a NUL byte throw errDataBroken.
String decode(const String& text);
// decode(text) when isEncoded(text), else the text unchanged.
String decodeIfEncoded(const String& text);
// Fills `parts` from the first URL of the form scheme://[user[:password]@]host[:port][path][extra]
// in `url` (scheme: at least three word characters or hyphens, starting and ending with a word
// character). Throws errOperationFailed, leaving `parts` as it was, when there is no such URL, when
// the text is longer than kMaxUrlLength, holds a control byte (below 0x20, or 0x7F) or is not
// UTF-8, when the port is not a decimal number up to kMaxPort, or when the path after the
// authority does not begin with '/'.
void separateUrl(UrlParts& parts, const String& url);
// The URL with everything after its host (port, path, query and fragment) passed through encode;
// scheme, user information and host stay as they are. The host ends at the first '/', '?' or '#'.
String encodeUrl(const String& url);
// The canonical local path (Path::canonicalize) that a file: URL names, or an empty text. Never
// throws. The text must begin with "file:" (exactly); backslashes count as '/'. After "file:",
// "///p", "//localhost/p" and "/p" name the absolute path /p, and text without a leading '/'
// names a path relative to the current directory; "//" followed by any other host names no local
// path (empty). The path is decoded when isEncoded holds; an escape that gives a NUL byte or a
// '/' gives an empty text, so an encoded byte never ends or splits a name. Dots
// encoded as %2e count as dots: "." and ".." parts are resolved lexically and never climb above
// "/".
String toFilePath(const String& url);

}  // namespace Url

}  // namespace Orvane
