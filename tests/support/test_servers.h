// Servers that HTTP tests and benchmarks talk to on 127.0.0.1: a test PKI made with openssl, nginx,
// lighttpd, tinyproxy and stunnel started from generated configurations on free ports and stopped
// by pid, and a scripted server run in a thread of the test. A server that cannot be started
// throws std::runtime_error naming it; nothing here skips.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace orv_test {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  chmod(path.c_str(), mode);
}

// Runs a shell command; its output goes to `log`. Throws naming the command when it fails.
inline void runOrThrow(const std::string& command, const std::string& log) {
  const std::string full = "( " + command + " ) >>'" + log + "' 2>&1";
  const int status = std::system(full.c_str());
  if (status != 0) {
    throw std::runtime_error("command failed (is it installed? scripts/test installs it): " + command + "\n" +
                             readWholeFile(log));
  }
}

// A port on 127.0.0.1 that was free a moment ago (the kernel's choice).
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  close(fd);
  return ntohs(a.sin_port);
}

inline bool portAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Lines of a log file (waits up to `waitMs` for at least `atLeast` of them).
inline std::vector<std::string> logLines(const std::string& path, size_t atLeast = 0, int waitMs = 3000) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    lines.clear();
    std::istringstream in(readWholeFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// A program run as a child for as long as the object lives; it dies with the test process too.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // Starts argv with standard output and error in `log`.
  void start(const std::vector<std::string>& argv, const std::string& log) {
    log_ = log;
    name_ = argv.at(0);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed for " + name_);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
      _exit(127);
    }
  }
  // Waits until every port accepts; false when the program ended first or time ran out.
  bool waitForPorts(const std::vector<int>& ports, int waitMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      if (!running()) return false;
      bool all = true;
      for (int p : ports) all = all && portAccepts(p);
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  const std::string& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  std::string log_;
  std::string name_;
};

// Starts a server whose configuration needs `portCount` ports: `prepare` writes the
// configuration for the ports and returns the command. A port taken by someone else meanwhile
// makes the program fail; then it is tried again with new ports.
inline std::vector<int> startServer(ServerProcess& process, int portCount, const std::string& log,
                                    const std::function<std::vector<std::string>(const std::vector<int>&)>& prepare) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<int> ports;
    for (int i = 0; i < portCount; ++i) ports.push_back(freePort());
    process.start(prepare(ports), log);
    if (process.waitForPorts(ports)) return ports;
    process.stop();
  }
  throw std::runtime_error("server did not start (is it installed? scripts/test installs it); its log:\n" +
                           readWholeFile(log));
}

// A certificate authority and the certificates the tests use, made with the openssl tool.
class TestPki {
 public:
  explicit TestPki(const std::string& dir) : dir_(dir) {
    const std::string log = dir + "/openssl.log";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    runOrThrow("openssl req -x509 " + ec + " -keyout '" + file("ca.key") + "' -out '" + file("ca.pem") +
                   "' -days 3 -subj /CN=pixfold-test-CA",
               log);
    leaf("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost", 3, log);
  }
  // The server certificates that fail a client's checks: one for "localhost" only and one that
  // has expired. Made on demand (nginx then listens with them too).
  void makeBadServerCertificates() {
    if (hasBad_) return;
    const std::string log = dir_ + "/openssl.log";
    leaf("localhost-only", "/CN=localhost", "subjectAltName=DNS:localhost", 3, log);
    leaf("expired", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost", -1, log);
    hasBad_ = true;
  }
  bool hasBadServerCertificates() const { return hasBad_; }
  // Makes "<name>.pem" and "<name>.key", signed by the CA; days < 0 gives a certificate that
  // expired before it was made.
  void leaf(const std::string& name, const std::string& subject, const std::string& extension, int days,
            const std::string& log) {
    const std::string ext = file(name + ".ext");
    writeWholeFile(ext, extension + "\n");
    runOrThrow("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + file(name + ".key") +
                   "' -out '" + file(name + ".csr") + "' -subj " + shellWord(subject),
               log);
    runOrThrow("openssl x509 -req -in '" + file(name + ".csr") + "' -CA '" + file("ca.pem") + "' -CAkey '" +
                   file("ca.key") + "' -set_serial " + std::to_string(++serial_) + " -days " + std::to_string(days) +
                   " -extfile '" + ext + "' -out '" + file(name + ".pem") + "'",
               log);
  }
  // A client certificate with `commonName`, its key after it in one file "<name>.pem" of `mode`
  // in `folder`.
  void clientCertificate(const std::string& name, const std::string& commonName, const std::string& folder,
                         mode_t mode) {
    leaf(name, "/O=pixfold tests/CN=" + escapeSubject(commonName), "extendedKeyUsage=clientAuth", 3,
         dir_ + "/openssl.log");
    writeWholeFile(folder + "/" + name + ".pem", readWholeFile(file(name + ".pem")) + readWholeFile(file(name + ".key")),
                   mode);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string ca() const { return file("ca.pem"); }

  static std::string shellWord(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  // openssl's -subj form: '/', '+' and '=' inside a value take a backslash.
  static std::string escapeSubject(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '/' || c == '+' || c == '=' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

 private:
  std::string dir_;
  int serial_ = 1;
  bool hasBad_ = false;
};

// nginx in one process (no daemon, no master) with up to five listeners: plain HTTP, HTTPS with
// the good certificate, HTTPS that demands a client certificate of the test CA and, when the PKI
// has made them, HTTPS with the "localhost"-only and with the expired certificate. `locations` goes into every server block; the document root is
// `root`. The access log holds "request|status|range|authorization|if-range|user-agent" per line.
class Nginx {
 public:
  enum Listener { kHttp, kHttps, kHttpsClientCert, kHttpsLocalhostOnly, kHttpsExpired, kListenerCount };

  Nginx(const TestPki& pki, const std::string& dir, const std::string& root, const std::string& locations = "",
        const std::string& serverSettings = "")
      : dir_(dir) {
    const int listeners = pki.hasBadServerCertificates() ? kListenerCount : kHttpsLocalhostOnly;
    ports_ = startServer(process_, listeners, dir + "/nginx.out", [&](const std::vector<int>& ports) {
      std::ostringstream c;
      c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/nginx.error.log info;\nevents { worker_connections 64; }\nhttp {\n"
        << "  default_type application/octet-stream;\n"
        << "  log_format t '$request|$status|$http_range|$http_authorization|$http_if_range|$http_user_agent';\n"
        << "  access_log " << dir << "/access.log t;\n"
        << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n  keepalive_requests 10000;\n";
      const char* certs[kListenerCount] = {nullptr, "server", "server", "localhost-only", "expired"};
      for (int i = 0; i < listeners; ++i) {
        c << "  server {\n    listen 127.0.0.1:" << ports[size_t(i)] << (certs[i] ? " ssl" : "") << ";\n"
          << "    root " << root << ";\n" << serverSettings << "\n";
        if (certs[i]) {
          c << "    ssl_certificate " << pki.file(std::string(certs[i]) + ".pem") << ";\n"
            << "    ssl_certificate_key " << pki.file(std::string(certs[i]) + ".key") << ";\n";
        }
        if (i == kHttpsClientCert) c << "    ssl_verify_client on;\n    ssl_client_certificate " << pki.ca() << ";\n";
        c << locations << "\n  }\n";
      }
      c << "}\n";
      writeWholeFile(dir + "/nginx.conf", c.str());
      return std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf"};
    });
  }
  int port(Listener l = kHttp) const { return ports_[size_t(l)]; }
  std::string url(const std::string& path, Listener l = kHttp, const std::string& host = "127.0.0.1") const {
    return std::string(l == kHttp ? "http" : "https") + "://" + host + ":" + std::to_string(port(l)) + path;
  }
  std::vector<std::string> accessLog(size_t atLeast = 0) const { return logLines(dir_ + "/access.log", atLeast); }
  pid_t pid() const { return process_.pid(); }

 private:
  std::string dir_;
  ServerProcess process_;
  std::vector<int> ports_;
};

// lighttpd (-D) serving `root` with Digest authentication (realm `realm`) for everything under
// "/", from an htdigest file of one user; `extra` is appended to the configuration.
class Lighttpd {
 public:
  Lighttpd(const std::string& dir, const std::string& root, const std::string& realm, const std::string& user,
           const std::string& password, const std::string& extra = "")
      : dir_(dir) {
    const std::string digestFile = dir + "/htdigest";
    runOrThrow("printf '%s:%s:' " + TestPki::shellWord(user) + " " + TestPki::shellWord(realm) + " >'" + digestFile +
                   "' && printf '%s:%s:%s' " + TestPki::shellWord(user) + " " + TestPki::shellWord(realm) + " " +
                   TestPki::shellWord(password) + " | md5sum | cut -d' ' -f1 >>'" + digestFile + "'",
               dir + "/lighttpd.setup.log");
    ports_ = startServer(process_, 1, dir + "/lighttpd.out", [&](const std::vector<int>& ports) {
      std::ostringstream c;
      c << "server.document-root = \"" << root << "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << ports[0]
        << "\nserver.pid-file = \"" << dir << "/lighttpd.pid\"\nserver.errorlog = \"" << dir << "/lighttpd.error.log\"\n"
        << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_redirect\")\n"
        << "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" << digestFile << "\"\n"
        << "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"" << realm
        << "\", \"require\" => \"valid-user\"))\n"
        << extra << "\n";
      writeWholeFile(dir + "/lighttpd.conf", c.str());
      return std::vector<std::string>{"lighttpd", "-D", "-f", dir + "/lighttpd.conf"};
    });
  }
  int port() const { return ports_[0]; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port()) + path;
  }

 private:
  std::string dir_;
  ServerProcess process_;
  std::vector<int> ports_;
};

// tinyproxy (-d) on a free port; with a user, proxy Basic authentication is demanded. Its log
// names every request line ("Request (file descriptor N): GET http://... HTTP/1.1").
class Tinyproxy {
 public:
  Tinyproxy(const std::string& dir, const std::string& user = "", const std::string& password = "") : dir_(dir) {
    ports_ = startServer(process_, 1, dir + "/tinyproxy.out", [&](const std::vector<int>& ports) {
      std::ostringstream c;
      c << "Port " << ports[0] << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << dir << "/tinyproxy.log\"\n"
        << "LogLevel Connect\nPidFile \"" << dir << "/tinyproxy.pid\"\nMaxClients 50\n";
      if (!user.empty()) c << "BasicAuth " << user << " " << password << "\n";
      writeWholeFile(dir + "/tinyproxy.conf", c.str());
      return std::vector<std::string>{"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"};
    });
  }
  int port() const { return ports_[0]; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The request lines it has logged.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const std::string& l : logLines(dir_ + "/tinyproxy.log")) {
      const size_t at = l.find("): ");
      if (l.find("Request (file descriptor") != std::string::npos && at != std::string::npos) out.push_back(l.substr(at + 3));
    }
    return out;
  }

 private:
  std::string dir_;
  ServerProcess process_;
  std::vector<int> ports_;
};

// stunnel (foreground) in front of a local port: a TLS listener with the test PKI's server
// certificate, for an HTTPS proxy.
class Stunnel {
 public:
  Stunnel(const TestPki& pki, const std::string& dir, int backendPort) {
    ports_ = startServer(process_, 1, dir + "/stunnel.out", [&](const std::vector<int>& ports) {
      std::ostringstream c;
      c << "foreground = yes\npid = " << dir << "/stunnel.pid\noutput = " << dir << "/stunnel.log\n[proxy]\n"
        << "accept = 127.0.0.1:" << ports[0] << "\nconnect = 127.0.0.1:" << backendPort << "\ncert = "
        << pki.file("server.pem") << "\nkey = " << pki.file("server.key") << "\n";
      writeWholeFile(dir + "/stunnel.conf", c.str());
      return std::vector<std::string>{"stunnel4", dir + "/stunnel.conf"};
    });
  }
  int port() const { return ports_[0]; }
  std::string url(const std::string& host = "127.0.0.1") const { return "https://" + host + ":" + std::to_string(port()); }

 private:
  ServerProcess process_;
  std::vector<int> ports_;
};

// An HTTP server in threads of the test process, on a free port of 127.0.0.1: every request is
// recorded and answered by the handler, which writes raw bytes to the connection.
class ScriptedServer {
 public:
  struct Request {
    std::string head;  // request line and header lines, as received
    std::string body;
    std::string line() const { return head.substr(0, head.find("\r\n")); }
    // The value of the first header line `name` (case as written), or "".
    std::string header(const std::string& name) const {
      const std::string key = "\r\n" + name + ":";
      const size_t at = head.find(key);
      if (at == std::string::npos) return "";
      size_t b = at + key.size();
      while (b < head.size() && head[b] == ' ') ++b;
      return head.substr(b, head.find("\r\n", b) - b);
    }
  };
  class Connection {
   public:
    explicit Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // False when the peer is gone before all of it was sent.
    bool send(const std::string& bytes) {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
      }
      return true;
    }
    // Waits (the peer sees nothing) until `ms` have passed or the server stops.
    void stall(int ms) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!stopping_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Caps the bytes the kernel holds for the peer (SO_SNDBUF; the kernel doubles the value), so
    // that what was sent is close to what the peer took.
    void limitSendBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
    // The connection is closed after this answer.
    void close() { closeAfter_ = true; }
    bool closing() const { return closeAfter_; }

   private:
    int fd_;
    const std::atomic<bool>& stopping_;
    bool closeAfter_ = false;
  };
  using Handler = std::function<void(const Request&, size_t index, Connection&)>;

  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> l(mutex_);
      for (int fd : clients_) {
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
      }
    }
    for (std::thread& t : workers_) t.join();
    close(listen_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> l(mutex_);
    return requests_;
  }
  size_t connections() const { return connections_; }

  // A complete answer with the status line, extra header lines (each ending in CRLF) and a body.
  static std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard<std::mutex> l(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      ++connections_;
      clients_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, size_t(n));
      }
      Request r;
      r.head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      const std::string length = r.header("Content-Length");
      const size_t bodyLength = length.empty() ? 0 : std::stoul(length);
      while (buffer.size() < bodyLength) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, size_t(n));
      }
      r.body = buffer.substr(0, bodyLength);
      buffer.erase(0, bodyLength);
      size_t index;
      {
        std::lock_guard<std::mutex> l(mutex_);
        index = requests_.size();
        requests_.push_back(r);
      }
      Connection c(fd, stopping_);
      handler_(r, index, c);
      if (c.closing() || stopping_) return finish(fd);
    }
  }
  void finish(int fd) {
    std::lock_guard<std::mutex> l(mutex_);
    shutdown(fd, SHUT_RDWR);
    for (int& c : clients_) {
      if (c == fd) c = -1;
    }
    close(fd);
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::vector<Request> requests_;
  size_t connections_ = 0;
};

}  // namespace orv_test
