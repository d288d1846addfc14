// The credential prompt on the terminal: the caption, the message and the host, a user name with
// echo, a password without.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "orv_credentials.h"
#include "orv_credentials_internal.h"
#include "orv_error.h"

namespace Orvane {

namespace {

_Orv_Internal_NS_::TerminalFactory gTerminalFactory = nullptr;
void* gTerminalFactoryUser = nullptr;

int openTerminal() {
  if (gTerminalFactory) return gTerminalFactory(gTerminalFactoryUser);
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Signals whose default ends the process: while echo is off they are caught, echo is turned on,
// and then they are raised again with the disposition they had.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

volatile sig_atomic_t gCaughtSignal = 0;
void onEndingSignal(int sig) { gCaughtSignal = sig; }

// Catches the ending signals for a scope (no SA_RESTART, so a read waiting for the terminal
// returns EINTR); restore puts the former dispositions back and raises what was caught.
class SignalCatcher {
 public:
  SignalCatcher() {
    gCaughtSignal = 0;
    struct sigaction sa = {};
    sa.sa_handler = onEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) installed_[i] = sigaction(kEndingSignals[i], &sa, &old_[i]) == 0;
  }
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;
  ~SignalCatcher() { restore(); }
  // Puts the former dispositions back, then raises a caught signal (which may end the process).
  void restore() {
    if (restored_) return;
    restored_ = true;
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (installed_[i]) sigaction(kEndingSignals[i], &old_[i], nullptr);
    }
    const int caught = gCaughtSignal;
    gCaughtSignal = 0;
    if (caught) raise(caught);
  }

 private:
  struct sigaction old_[kSignalCount];
  bool installed_[kSignalCount] = {};
  bool restored_ = false;
};

// Owns the terminal descriptor and the echo setting it changed.
class Terminal {
 public:
  explicit Terminal(int fd) : fd_(fd) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    echoOn();
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  bool echoOff() {
    if (tcgetattr(fd_, &saved_) != 0) return false;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    // Type-ahead is dropped, so that text typed before the prompt never becomes the password.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) return false;
    changed_ = true;
    return true;
  }
  void echoOn() {
    if (!changed_) return;
    changed_ = false;
    int r;
    do {
      r = tcsetattr(fd_, TCSANOW, &saved_);
    } while (r != 0 && errno == EINTR);
  }

  void write(const char* text) {
    size_t n = strlen(text);
    while (n > 0) {
      const ssize_t w = ::write(fd_, text, n);
      if (w < 0 && errno == EINTR && !gCaughtSignal) continue;
      if (w <= 0) return;
      text += w;
      n -= size_t(w);
    }
  }
  void write(const String& text) { write(text.c_str()); }

  enum LineResult { kLine, kEnd, kTooLong, kInterrupted };
  // One line without its end into `buffer` (room for `max` bytes and a NUL), byte by byte so that
  // nothing after the line is consumed. A longer line is read to its end and refused.
  LineResult readLine(char* buffer, size_t max, size_t& length) {
    length = 0;
    bool tooLong = false;
    for (;;) {
      char c;
      const ssize_t r = read(fd_, &c, 1);
      if (r < 0 && errno == EINTR) {
        if (gCaughtSignal) return kInterrupted;
        continue;
      }
      if (r <= 0) return kEnd;
      if (c == '\n') break;
      if (c == '\r') continue;
      if (length < max) {
        buffer[length++] = c;
      } else {
        tooLong = true;
      }
      c = 0;
    }
    buffer[length] = 0;
    return tooLong ? kTooLong : kLine;
  }

 private:
  int fd_;
  struct termios saved_ = {};
  bool changed_ = false;
};

// The host part of a key "realm (host)": the text inside its last parentheses.
String hostOfKey(const String& key) {
  const int32_t n = key.getLength();
  if (n < 2 || key[n - 1] != ')') return String();
  const int32_t open = key.substring(0, n - 1).lastIndexOf('(');
  if (open == kStringNotFound) return String();
  return key.substring(open + 1, n - 2 - open);
}

class CredentialProviderImpl : public CredentialProvider {
 public:
  CredentialProviderImpl(const String& caption, const String& format) : caption_(caption), format_(format) {}

  AutoPtr<CredentialInfo> getCredential(int32_t kind, const String& key, int32_t flags) override {
    Terminal tty(openTerminal());
    if (tty.fd() < 0 || !isatty(tty.fd())) return AutoPtr<CredentialInfo>();
    // The key takes the place of "%s" in the format; it is never a format itself.
    const String message = format_.isEmpty() ? key : format_.replace(String(Utf8Str("%s")), key);
    const String host = hostOfKey(key);
    tty.write("\n");
    tty.write(_Orv_Internal_NS_::printableText(caption_) + String(Utf8Str("\n")));
    tty.write(_Orv_Internal_NS_::printableText(message) + String(Utf8Str("\n")));
    tty.write(String(Utf8Str(kind == kCredentialProxy ? "Proxy: " : "Host: ")) +
              _Orv_Internal_NS_::printableText(host) + String(Utf8Str("\n")));
    if (flags & kCredentialLastRefused) tty.write("The last attempt was refused.\n");

    char user[kMaxUserNameBytes + 1];
    char password[kMaxPasswordBytes + 1];
    struct Wipe {
      char* a;
      size_t an;
      char* b;
      size_t bn;
      ~Wipe() {
        explicit_bzero(a, an);
        explicit_bzero(b, bn);
      }
    } wipe{user, sizeof user, password, sizeof password};

    size_t userLength = 0;
    tty.write("User name: ");
    if (tty.readLine(user, kMaxUserNameBytes, userLength) != Terminal::kLine || userLength == 0) {
      return AutoPtr<CredentialInfo>();
    }
    size_t passwordLength = 0;
    Terminal::LineResult got;
    {
      SignalCatcher catcher;
      if (!tty.echoOff()) return AutoPtr<CredentialInfo>();
      tty.write("Password: ");
      got = tty.readLine(password, kMaxPasswordBytes, passwordLength);
      tty.echoOn();
      tty.write("\n");
      if (got == Terminal::kInterrupted) {
        explicit_bzero(password, sizeof password);
        catcher.restore();  // raises the signal: the process may end here, with echo on
      }
    }
    if (got != Terminal::kLine) return AutoPtr<CredentialInfo>();
    return _Orv_Internal_NS_::createSimpleCredential(key, String(Utf8Str(user), int32_t(userLength)),
                                                     String(Utf8Str(password), int32_t(passwordLength)));
  }

 private:
  String caption_;
  String format_;
};

}  // namespace

AutoPtr<CredentialProvider> CredentialProvider::create(const String& caption, const String& messageFormat) {
  return AutoPtr<CredentialProvider>(new CredentialProviderImpl(caption, messageFormat));
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

void setTerminalFactoryForTest(TerminalFactory factory, void* user) {
  Orvane::gTerminalFactory = factory;
  Orvane::gTerminalFactoryUser = user;
}

}  // namespace _Orv_Internal_NS_
