// Profile servers of the converter's HTTP tests: the scripted server of the HTTP tests answering a
// profile URL in hostile ways.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "../support/test_servers.h"
#include "cli_test_util.h"

namespace pixfold_test {

// Answers every request with `head` (status line and header lines, blank line included) and then
// `bodyBytes` blanks, sent in pieces of `piece` bytes with `pauseMs` between them, until they are
// all sent or the client goes. The kernel holds at most about a piece for the client, so `sent`
// (when given) counts about what the client's side took.
inline orv_test::ScriptedServer::Handler piecewiseAnswer(const std::string& head, uint64_t bodyBytes, size_t piece,
                                                         int pauseMs, std::atomic<uint64_t>* sent) {
  return [=](const orv_test::ScriptedServer::Request&, size_t, orv_test::ScriptedServer::Connection& c) {
    c.limitSendBuffer(int(piece));
    if (!c.send(head)) return c.close();
    const std::string bytes(piece, ' ');
    for (uint64_t done = 0; done < bodyBytes; done += piece) {
      if (!c.send(bytes.substr(0, size_t(std::min<uint64_t>(piece, bodyBytes - done))))) break;
      if (sent) *sent += piece;
      if (pauseMs) c.stall(pauseMs);
    }
    c.close();
  };
}

// How many error lines a run printed.
inline int errorLineCount(const std::string& out) { return countOf(out, "Error:"); }

// The answer of the trickling server: Content-Length 100000, then one byte every 2 s.
inline orv_test::ScriptedServer::Handler tricklingProfile() {
  return piecewiseAnswer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 100000, 1, 2000, nullptr);
}

}  // namespace pixfold_test
