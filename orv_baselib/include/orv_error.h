// The one exception type, its error codes, the throw macros and the debug file.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>

namespace Orvane {

class String;

enum ErrorCode : int32_t {
  errInternalError = -2,
  errOutOfMemory = 1,
  errNoPermission = 2,
  errAccessDenied = 3,
  errDuplicateFailed = 4,
  errAuthFailed = 5,
  errInvalidParam = 7,
  errNotInitialized = 9,
  errAlreadyExists = 10,
  errNotFound = 12,
  errEOF = 13,
  errInitializationFailed = 14,
  errOpenFailed = 15,
  errReadFailed = 16,
  errWriteFailed = 17,
  errSeekFailed = 18,
  errBufferOverflow = 19,
  errDataBroken = 20,
  errOperationFailed = 26,
  errNotPermitted = 27,
  errNotImplemented = 28,
  errPrivilegeDenied = 30,
  errNullPointer = 38,
  errTooMany = 39,
  errLockFailed = 5004,
  errUnlockFailed = 5005,
};

// The name of a code ("errInvalidParam"); a value outside the enumeration gives "errUnknown".
const char* getErrorCodeName(int32_t code);

// Every failure of the system. The message is "FILE(LINE) : FUNCTION: Error CODE: TEXT\n".
class Exception : public std::exception {
 public:
  Exception(int32_t code, const char* text, const char* file, int line, const char* function);
  Exception(int32_t code, const String& text, const char* file, int line, const char* function);
  // Shares the other's message text; never allocates and never throws.
  Exception(const Exception& other) noexcept;
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  // The message in the process code page; "No error message obtained..." when that fails.
  const char* what() const noexcept override;
  int32_t getErrorCode() const noexcept { return code_; }
  String getErrorMessage() const;

 private:
  struct Message;
  template <class Build>
  void buildMessage(Build&& build) noexcept;
  int32_t code_;
  Message* message_;  // shared, counted; null only when building it ran out of memory
};

// The text an exception was thrown with: its message without the place ("FILE(LINE) : FUNCTION:
// Error N: ") and the final line breaks.
String getExceptionText(const Exception& e);

// Keeps errno across a scope (clean-up on error paths must not change the error reported).
class ErrnoSaver {
 public:
  ErrnoSaver() : saved_(errno) {}
  ErrnoSaver(const ErrnoSaver&) = delete;
  ErrnoSaver& operator=(const ErrnoSaver&) = delete;
  ~ErrnoSaver() { errno = saved_; }

 private:
  int saved_;
};

// Maps an errno value to an error code (the Linux form of the Win32 table).
int32_t getErrorCodeFromErrno(int err);
// The code of the current errno.
int32_t getErrorCodeFromLastError();
// "\"<system text>\" (%08xh)" for the current errno, or "::GetLastError() returns %xh\n" when the
// system has no text. errno is unchanged afterwards.
String getLastErrorString();

[[noreturn]] void throwLastError(const char* what, const char* file, int line);
[[noreturn]] void throwLastError(const String& what, const char* file, int line);

// Appends "<pid> <text>\n" to the file named by _KVMT_DEBUG_FILE, in one write; never fails.
void writeDebugFile(const char* text) noexcept;

// Trace hook of the system's own code: does nothing, the arguments are never formatted.
inline void debugTrace(const char*, ...) {}
// Formats with the library's engine and writes to standard error; keeps errno.
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

uint32_t getSdkMajorVersion();
uint32_t getSdkMinorVersion();
uint32_t getSdkBuildNumber();
String getSdkBuildString();
String getSdkVersionString();
String getUserAgentString();

}  // namespace Orvane

// Throw forms. FUNC is the qualified function name as a literal ("Orvane::String::replace").
#define ORV_THROW(func, code, text) \
  throw ::Orvane::Exception((code), (text), __FILE_NAME__, __LINE__, (func))
// The text is the code's own name ("errInvalidParam").
#define ORV_THROW_CODE(func, code) \
  throw ::Orvane::Exception((code), ::Orvane::getErrorCodeName(code), __FILE_NAME__, __LINE__, (func))
// A failed system call: code from errno, text = getLastErrorString() + " " + what (a String or a
// literal), with an empty function name. The text is taken before the code; both describe errno.
#define ORV_THROW_ERRNO(what) ::Orvane::throwLastError((what), __FILE_NAME__, __LINE__)
