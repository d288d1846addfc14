// A pseudo-terminal that answers the credential prompt in tests: it records everything written to
// the terminal and types the next user name and password when the prompt asks for them.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace orv_test {

class PtyAnswerer {
 public:
  PtyAnswerer() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    reader_ = std::thread([this] { readLoop(); });
  }
  ~PtyAnswerer() {
    stopping_ = true;
    reader_.join();
    close(master_);
    close(slave_);
  }
  PtyAnswerer(const PtyAnswerer&) = delete;
  PtyAnswerer& operator=(const PtyAnswerer&) = delete;

  // The next prompt gets this user name and password; with none queued it gets an empty name
  // (which cancels).
  void queue(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> l(mutex_);
    answers_.emplace_back(user, password);
  }
  // What the prompt wrote (and the terminal echoed).
  std::string transcript() const {
    std::lock_guard<std::mutex> l(mutex_);
    return transcript_;
  }
  int prompts() const {
    std::lock_guard<std::mutex> l(mutex_);
    return prompts_;
  }
  // Whether the terminal echoed when the last password prompt appeared.
  bool echoAtPassword() const {
    std::lock_guard<std::mutex> l(mutex_);
    return echoAtPassword_;
  }
  int slave() const { return slave_; }
  bool slaveEchoes() const {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // The terminal factory of the prompt: a new descriptor of the slave, which the prompt closes.
  static int factory(void* self) { return dup(static_cast<PtyAnswerer*>(self)->slave_); }

 private:
  void readLoop() {
    size_t scanned = 0;
    while (!stopping_) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::string reply;
      {
        std::lock_guard<std::mutex> l(mutex_);
        transcript_.append(buffer, size_t(n));
        for (;;) {
          const size_t user = transcript_.find("User name: ", scanned);
          const size_t pass = transcript_.find("Password: ", scanned);
          if (user == std::string::npos && pass == std::string::npos) break;
          if (user != std::string::npos && (pass == std::string::npos || user < pass)) {
            ++prompts_;
            if (answers_.empty()) {
              current_ = {"", ""};
            } else {
              current_ = answers_.front();
              answers_.pop_front();
            }
            reply += current_.first + "\n";
            scanned = user + 11;
          } else {
            echoAtPassword_ = slaveEchoes();
            reply += current_.second + "\n";
            scanned = pass + 10;
          }
        }
      }
      if (!reply.empty() && write(master_, reply.data(), reply.size()) < 0) break;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string transcript_;
  std::deque<std::pair<std::string, std::string>> answers_;
  std::pair<std::string, std::string> current_;
  int prompts_ = 0;
  bool echoAtPassword_ = true;
};

}  // namespace orv_test
