// Exception, the errno mapping, the debug file, trace output and the version texts.
#include "orv_error.h"

#include <limits.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orv_format.h"
#include "orv_string.h"
#include "posix/orv_posix.h"

namespace Orvane {

namespace {
// Returned by what() whenever no message text exists or its code-page form cannot be had.
const char kNoMessage[] = "No error message obtained...";

// Set while this thread builds an exception message: a failure inside that (no memory) throws
// an exception of its own, which then gets no message instead of recursing.
thread_local bool buildingMessage = false;

// Only the outermost guard on a thread sets and later clears buildingMessage; a guard made while
// the flag is already set is inactive, so its constructor builds no message and its destructor
// leaves the flag alone.
class MessageGuard {
 public:
  MessageGuard() : active_(!buildingMessage) { buildingMessage = true; }
  MessageGuard(const MessageGuard&) = delete;
  MessageGuard& operator=(const MessageGuard&) = delete;
  ~MessageGuard() {
    if (active_) buildingMessage = false;
  }
  bool active() const { return active_; }

 private:
  bool active_;
};
}  // namespace

// One message shared by an exception and all its copies; refs starts at 1 for the exception that
// builds it, and the last one destroyed frees it.
struct Exception::Message {
  std::atomic<int32_t> refs{1};
  String text;
};

// Strips the "file(line) : function: Error N: " prefix by searching for "Error N: " with this
// exception's code and keeping what follows, then drops trailing newlines; for code 5 and
// "a.cpp(3) : f: Error 5: bad\n" the result is "bad". Without the mark the whole message is kept.
String getExceptionText(const Exception& e) {
  const String message = e.getErrorMessage();
  const String mark = String::format("Error %d: ", int(e.getErrorCode()));
  const int32_t at = message.indexOf(mark);
  String text = at < 0 ? message : message.substring(at + mark.getLength());
  while (!text.isEmpty() && text[text.getLength() - 1] == '\n') text = text.substring(0, text.getLength() - 1);
  return text;
}

// Any code not listed here, including one this switch was never told of, is named "errUnknown".
const char* getErrorCodeName(int32_t code) {
  switch (code) {
    case errInternalError: return "errInternalError";
    case errOutOfMemory: return "errOutOfMemory";
    case errNoPermission: return "errNoPermission";
    case errAccessDenied: return "errAccessDenied";
    case errDuplicateFailed: return "errDuplicateFailed";
    case errAuthFailed: return "errAuthFailed";
    case errInvalidParam: return "errInvalidParam";
    case errNotInitialized: return "errNotInitialized";
    case errAlreadyExists: return "errAlreadyExists";
    case errNotFound: return "errNotFound";
    case errEOF: return "errEOF";
    case errInitializationFailed: return "errInitializationFailed";
    case errOpenFailed: return "errOpenFailed";
    case errReadFailed: return "errReadFailed";
    case errWriteFailed: return "errWriteFailed";
    case errSeekFailed: return "errSeekFailed";
    case errBufferOverflow: return "errBufferOverflow";
    case errDataBroken: return "errDataBroken";
    case errOperationFailed: return "errOperationFailed";
    case errNotPermitted: return "errNotPermitted";
    case errNotImplemented: return "errNotImplemented";
    case errPrivilegeDenied: return "errPrivilegeDenied";
    case errNullPointer: return "errNullPointer";
    case errTooMany: return "errTooMany";
    case errLockFailed: return "errLockFailed";
    case errUnlockFailed: return "errUnlockFailed";
    default: return "errUnknown";
  }
}

// Never throws: a failed allocation, an empty text or a failed code-page conversion deletes the
// partial Message and leaves message_ null, so what() falls back to kNoMessage.
template <class Build>
void Exception::buildMessage(Build&& build) noexcept {
  try {
    message_ = new Message;
    build(message_->text);
    // Fill the code-page cache now, so what() never converts; an empty text means the
    // formatting engine ran out of memory.
    if (message_->text.isEmpty() || !*message_->text.getCodePageString()) throw std::bad_alloc();
  } catch (...) {
    delete message_;
    message_ = nullptr;
  }
}

// The guard's scope ends before the debug write, so the flag is already cleared when
// writeDebugFile runs; the debug file gets what() whether or not a message was built.
Exception::Exception(int32_t code, const char* text, const char* file, int line, const char* function)
    : code_(code), message_(nullptr) {
  {
    MessageGuard guard;
    if (guard.active()) {
      buildMessage([&](String& m) {
        m = String::formatCodePage("%s(%d) : %s: Error %d: %s\n", file ? file : "", line, function ? function : "",
                                   int(code), text ? text : "");
      });
    }
  }
  writeDebugFile(what());
}

// Only the prefix goes through formatting; the caller's text is appended as it is, so a "%" in it
// is never read as a conversion.
Exception::Exception(int32_t code, const String& text, const char* file, int line, const char* function)
    : code_(code), message_(nullptr) {
  {
    MessageGuard guard;
    if (guard.active()) {
      buildMessage([&](String& m) {
        m = String::formatCodePage("%s(%d) : %s: Error %d: ", file ? file : "", line, function ? function : "",
                                   int(code)) +
            text + String(Utf8Str("\n"));
      });
    }
  }
  writeDebugFile(what());
}

// The copy shares the message; a relaxed increment is enough because the source still holds its
// own reference while this runs.
Exception::Exception(const Exception& other) noexcept : std::exception(other), code_(other.code_), message_(other.message_) {
  if (message_) message_->refs.fetch_add(1, std::memory_order_relaxed);
}

// acq_rel makes the thread that drops the last reference see every earlier use before it deletes.
Exception::~Exception() {
  if (message_ && message_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete message_;
}

// buildMessage already filled the code-page string, so this normally only reads it; the catch
// keeps the noexcept promise if it ever has to convert.
const char* Exception::what() const noexcept {
  if (!message_) return kNoMessage;
  try {
    const char* s = message_->text.getCodePageString();
    return s ? s : kNoMessage;
  } catch (...) {
    return kNoMessage;
  }
}

String Exception::getErrorMessage() const { return message_ ? message_->text : String(); }

// For example ENOENT and EHOSTUNREACH both give errNotFound; any errno not listed gives
// errOperationFailed.
int32_t getErrorCodeFromErrno(int err) {
  switch (err) {
    case ENOMEM: return errOutOfMemory;
    case EACCES:
    case EPERM: return errAccessDenied;
    case EBADF:
    case EINVAL:
    case ENAMETOOLONG:
    case ENXIO:
    case ENODEV:
    case EILSEQ:
    case EBADMSG: return errInvalidParam;
    case ENOENT:
    case ENOTDIR:
    case ENETUNREACH:
    case EHOSTUNREACH: return errNotFound;
    case EPIPE:
    case ECONNRESET: return errWriteFailed;
    case ESPIPE: return errSeekFailed;
    case EOVERFLOW:
    case ERANGE: return errBufferOverflow;
    case ENOSYS:
    case ENOTSUP: return errNotImplemented;
    default: return errOperationFailed;
  }
}

int32_t getErrorCodeFromLastError() { return getErrorCodeFromErrno(errno); }

// For a readable text the result is the quoted text with the number in eight hex digits, e.g.
// errno 2 gives "...(00000002h)"; an empty or "Unknown error" text falls back to the hex line,
// which ends in a newline.
String getLastErrorString() {
  ErrnoSaver saver;
  const int err = errno;
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  if (text && *text && std::strncmp(text, "Unknown error", 13) != 0) {
    String t = String(text).trimLineBreaks();
    if (!t.isEmpty()) return String::format("\"%s\" (%08xh)", t.c_str(), unsigned(err));
  }
  return String::format("::GetLastError() returns %xh\n", unsigned(err));
}

void throwLastError(const String& what, const char* file, int line) {
  // errno is read once: building the text may call into the C library.
  const int err = errno;
  String text = getLastErrorString() + String(Utf8Str(" ")) + what;
  throw Exception(getErrorCodeFromErrno(err), text, file, line, "");
}

// Building whatText may change errno, so the value read first is put back before the String
// overload reads it again.
void throwLastError(const char* what, const char* file, int line) {
  const int err = errno;
  String whatText(Utf8Str(what ? what : ""));
  errno = err;
  throwLastError(whatText, file, line);
}

// The path comes from secure_getenv, which yields null in a secure-execution process, so such a
// process writes no debug file.
void writeDebugFile(const char* text) noexcept {
  // Building the record can throw (no memory), and that exception would come back here.
  thread_local bool writing = false;
  if (writing) return;
  writing = true;
  ErrnoSaver saver;
  try {
    const char* path = secure_getenv("_KVMT_DEBUG_FILE");
    // A name that does not fit a path is never opened (no truncated name is tried instead).
    if (path && *path && std::strlen(path) < PATH_MAX) {
      // "%u %s\n" built whole first: one write per record, so concurrent writers never mix.
      String record = String::format("%u %s\n", _Orv_Internal_NS_::getProcessId(), text ? text : "");
      const char* p = record.c_str();
      _Orv_Internal_NS_::appendRecord(path, p, std::strlen(p));
    }
  } catch (...) {
    // The debug file never raises an error.
  }
  // Cleared after the catch, so a failed record still lets the next call on this thread write.
  writing = false;
}

// Formats into a heap text and writes it to standard error; when formatting yields null nothing is
// written.
void tracePrintf(const char* format, ...) {
  ErrnoSaver saver;
  va_list args;
  va_start(args, format);
  char* text = _Orv_Internal_NS_::vformat(args, format);
  va_end(args);
  if (text) {
    _Orv_Internal_NS_::writeStandardError(text, std::strlen(text));
    std::free(text);
  }
}

uint32_t getSdkMajorVersion() { return 1; }
uint32_t getSdkMinorVersion() { return 2; }
uint32_t getSdkBuildNumber() { return 20397; }

// Builds "<build>.<yyyymmdd>.<hhmmss>" from the compiler's __DATE__ and __TIME__; atoi skips the
// blank that pads a one-digit day, so a day of " 5" prints as "05". A month name not in the table
// gives 13.
String getSdkBuildString() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* date = __DATE__;  // "Mmm dd yyyy"
  const char* time = __TIME__;  // "hh:mm:ss"
  unsigned month = 13;
  for (unsigned i = 0; i < 12; ++i) {
    if (std::strncmp(date, kMonths[i], 3) == 0) {
      month = i + 1;
      break;
    }
  }
  const int day = std::atoi(date + 4);
  const int year = std::atoi(date + 7);
  const int hour = std::atoi(time);
  const int minute = std::atoi(time + 3);
  const int second = std::atoi(time + 6);
  return String::format("%u.%04d%02u%02d.%02d%02d%02d", getSdkBuildNumber(), year, month, day, hour, minute,
                        second);
}

// "Linux" and "x86_64" are passed to getSystemAndMachine by reference and appear in the text
// unless that call replaces them.
String getSdkVersionString() {
  String systemName(Utf8Str("Linux"));
  String machine(Utf8Str("x86_64"));
  _Orv_Internal_NS_::getSystemAndMachine(systemName, machine);
  return String::format("%s; %s; Build %s", systemName.c_str(), machine.c_str(), getSdkBuildString().c_str());
}

// The version text wrapped as "Orvane SDK (system; machine; Build ...)".
String getUserAgentString() { return String::format("Orvane SDK (%s)", getSdkVersionString().c_str()); }

}  // namespace Orvane
