// Credentials: the protected record, the fixed provider, the cache and its records, and the
// terminal prompt on a pseudo-terminal (what it shows, echo, cancelling, signals, no terminal).
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../support/test_pty.h"
#include "failure_of.h"
#include "orv_credentials.h"
#include "orv_error.h"
#include "string_test_util.h"

namespace {

using namespace Orvane;
using orv_test::failureOf;

using orv_test::str;
using orv_test::text;

// A base provider that counts its questions and answers "user<n>".
class CountingProvider : public CredentialProvider {
 public:
  // Counts the question before anything else, so the name reflects the call count including this
  // one (the first call gives "user1"). When refuse is set it returns a null record; otherwise it
  // builds a one-off simple provider with the key as its target and hands the question on to it.
  AutoPtr<CredentialInfo> getCredential(int32_t kind, const String& key, int32_t flags) override {
    ++asked;
    if (refuse) return AutoPtr<CredentialInfo>();
    return CredentialProvider::createSimple(str("user" + std::to_string(asked)), str("pw"), key)
        ->getCredential(kind, key, flags);
  }
  // How many times the base was asked, whether or not it answered; the cache tests read this to
  // see which questions got through to the base.
  int asked = 0;
  bool refuse = false;
};

// The kind, the key and the flags do not change the answer. The two records share one confirmed
// state: confirming through first is seen through second.
TEST(Credentials, SimpleProviderAnswersOneCredentialForEveryQuestion) {
  AutoPtr<CredentialProvider> p = CredentialProvider::createSimple(str("a@b"), str("Zq7secret"), String());
  AutoPtr<CredentialInfo> first = p->getCredential(kCredentialServer, str("realm (h:1)"), 0);
  AutoPtr<CredentialInfo> second = p->getCredential(kCredentialProxy, str("other (p)"), kCredentialLastRefused);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text(first->getUserName()), "a@b");
  EXPECT_EQ(text(second->getPassword()), "Zq7secret");
  EXPECT_EQ(text(first->getTarget()), "");
  EXPECT_FALSE(first->isConfirmed());
  first->confirm(true);
  EXPECT_TRUE(second->isConfirmed());
  first->confirm(false);
  EXPECT_FALSE(first->isConfirmed());
}

// Trace: a and b are both unconfirmed, so each reaches the base (user1, user2). Confirming b lets
// c come from the cache. Refusing a (user1) leaves b's answer stored. Refusing c drops it, so d
// reaches the base as the fourth question (user4).
TEST(Credentials, TheCacheReusesOnlyConfirmedCredentials) {
  AutoPtr<CountingProvider> base(new CountingProvider);
  AutoPtr<CredentialProvider> cache(new CredentialProviderCache(base.get()));
  const String key = str("realm (h:1)");

  // Asked twice before a confirmation: the base is asked twice.
  AutoPtr<CredentialInfo> a = cache->getCredential(kCredentialServer, key, 0);
  AutoPtr<CredentialInfo> b = cache->getCredential(kCredentialServer, key, 0);
  EXPECT_EQ(base->asked, 2);
  EXPECT_EQ(text(b->getUserName()), "user2");
  // Confirmed: the next question for the key is answered from the cache; other keys still ask.
  b->confirm(true);
  EXPECT_TRUE(b->isConfirmed());
  AutoPtr<CredentialInfo> c = cache->getCredential(kCredentialServer, key, 0);
  EXPECT_EQ(base->asked, 2);
  EXPECT_EQ(text(c->getUserName()), "user2");
  // A different key has its own entry, so it reaches the base even while the first key is cached.
  cache->getCredential(kCredentialServer, str("other (h:2)"), 0);
  EXPECT_EQ(base->asked, 3);
  // The older, unconfirmed record refused: the newer answer stays.
  a->confirm(false);
  cache->getCredential(kCredentialServer, key, 0);
  EXPECT_EQ(base->asked, 3);
  // The reused credential refused: forgotten, so the next question asks again; a second
  // confirmation of that record changes nothing.
  c->confirm(false);
  // A record that has been refused stays refused; this later confirmation must not bring it back
  // into the cache.
  c->confirm(true);
  EXPECT_FALSE(c->isConfirmed());
  AutoPtr<CredentialInfo> d = cache->getCredential(kCredentialServer, key, 0);
  EXPECT_EQ(base->asked, 4);
  EXPECT_EQ(text(d->getUserName()), "user4");
  // No answer: nothing handed out, nothing stored.
  base->refuse = true;
  // With the base refusing, the cache hands out a null record, and asked still rises because the
  // question reached the base.
  EXPECT_FALSE(cache->getCredential(kCredentialServer, str("third (h:3)"), 0));

  // failureOf runs the lambda and yields the error code and the message; a null base is refused
  // when the cache is constructed.
  const auto nullBase = failureOf([] { CredentialProviderCache cache(nullptr); });
  EXPECT_EQ(nullBase.first, errInvalidParam);
  EXPECT_NE(nullBase.second.find("CredentialProviderCache: inBaseCredCache is NULL!"), std::string::npos);
}

// At the end of the inner block the cache's AutoPtr is released, so kept is the last holder of
// anything the record refers to.
TEST(Credentials, ARecordOutlivesItsCache) {
  AutoPtr<CountingProvider> base(new CountingProvider);
  AutoPtr<CredentialInfo> kept;
  {
    AutoPtr<CredentialProvider> cache(new CredentialProviderCache(base.get()));
    kept = cache->getCredential(kCredentialServer, str("realm (h:1)"), 0);
  }
  // The cache is gone; refusing the record still finds the store it came from.
  kept->confirm(false);
  EXPECT_EQ(text(kept->getUserName()), "user1");
}

// ESC is dropped but the printable "[2J" after it stays. The two-byte UTF-8 form of a C1 control
// is dropped whole. A lead byte followed by ASCII, or a sequence cut off at the end, is dropped
// while the ASCII around it is kept.
TEST(Credentials, PrintableTextDropsWhatATerminalWouldObey) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "Realm (h:1)", "Realm (h:1)"},
      {"ESC and a clear-screen sequence", "a\x1b[2Jb", "a[2Jb"},
      {"line breaks, tabs, DEL", "a\r\nb\tc\x7f", "abc"},
      {"a C1 control (CSI) in UTF-8", "a\xc2\x9b" "2Jb", "a2Jb"},
      {"UTF-8 letters stay", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"broken and cut sequences", "a\xc3" "b\xe2\x82", "ab"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(text(_Orv_Internal_NS_::printableText(str(k.in))), k.out) << k.what;
  }
}

// The constructor points the prompt's terminal at pty_ through the test factory. The destructor
// clears it so later tests do not reach a destroyed answerer.
class Prompt : public ::testing::Test {
 protected:
  Prompt() { _Orv_Internal_NS_::setTerminalFactoryForTest(&orv_test::PtyAnswerer::factory, &pty_); }
  ~Prompt() override { _Orv_Internal_NS_::setTerminalFactoryForTest(nullptr, nullptr); }
  orv_test::PtyAnswerer pty_;
};

TEST_F(Prompt, ShowsCaptionMessageAndHostAndReadsThePasswordWithoutEcho) {
  AutoPtr<CredentialProvider> p = CredentialProvider::create(str("HTTP Authentication"), str("Sign in to %s!"));
  // Answers are queued in prompt order: first the user name, then the password.
  pty_.queue("alice", "Zq7secret");
  AutoPtr<CredentialInfo> c =
      p->getCredential(kCredentialServer, str("Evil\x1b[2J realm\r\nHost: fake (127.0.0.1:8080)"), kCredentialLastRefused);
  ASSERT_TRUE(c);
  EXPECT_EQ(text(c->getUserName()), "alice");
  EXPECT_EQ(text(c->getPassword()), "Zq7secret");
  EXPECT_FALSE(c->isConfirmed());
  const std::string shown = pty_.transcript();
  EXPECT_NE(shown.find("HTTP Authentication"), std::string::npos) << shown;
  // The key replaces %s after cleaning, so its fake "Host:" text is flattened onto the message
  // line and cannot start a line of its own.
  EXPECT_NE(shown.find("Sign in to Evil[2J realmHost: fake (127.0.0.1:8080)!"), std::string::npos) << shown;
  // The real host line comes from the parenthesised tail of the key and begins on a fresh line.
  EXPECT_NE(shown.find("\nHost: 127.0.0.1:8080\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The last attempt was refused."), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Zq7secret"), std::string::npos) << shown;
  // Echo is off while the password is read and back on afterwards.
  EXPECT_FALSE(pty_.echoAtPassword());
  EXPECT_TRUE(pty_.slaveEchoes());

  // An empty format shows the key itself; a proxy key names the proxy.
  AutoPtr<CredentialProvider> plain = CredentialProvider::create(str("Caption"), String());
  pty_.queue("bob", "pw");
  // For a proxy key the label is "Proxy:" and the parenthesised part, scheme included, is shown as
  // it stands.
  ASSERT_TRUE(plain->getCredential(kCredentialProxy, str("Tinyproxy (http://127.0.0.1:3128)"), 0));
  EXPECT_NE(pty_.transcript().find("Tinyproxy (http://127.0.0.1:3128)\r\nProxy: http://127.0.0.1:3128"),
            std::string::npos)
      << pty_.transcript();
}

// An empty name is refused even though a password is queued. One byte over either limit gives no
// credential, while exactly the limit is accepted in full.
TEST_F(Prompt, AnEmptyNameOrATooLongAnswerGivesNoCredential) {
  AutoPtr<CredentialProvider> p = CredentialProvider::create(str("Caption"), String());
  pty_.queue("", "unused");
  EXPECT_FALSE(p->getCredential(kCredentialServer, str("r (h:1)"), 0));
  pty_.queue(std::string(kMaxUserNameBytes + 1, 'u'), "pw");
  EXPECT_FALSE(p->getCredential(kCredentialServer, str("r (h:1)"), 0));
  pty_.queue("u", std::string(kMaxPasswordBytes + 1, 'p'));
  EXPECT_FALSE(p->getCredential(kCredentialServer, str("r (h:1)"), 0));
  pty_.queue(std::string(kMaxUserNameBytes, 'u'), std::string(kMaxPasswordBytes, 'p'));
  AutoPtr<CredentialInfo> longest = p->getCredential(kCredentialServer, str("r (h:1)"), 0);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->getPassword().getLength(), int32_t(kMaxPasswordBytes));
  EXPECT_TRUE(pty_.slaveEchoes());
}

// Runs the prompt in a child whose controlling terminal is a new pty, and interrupts it at the
// password: the child ends by SIGINT, and the terminal echoes again.
TEST(PromptSignal, AnInterruptAtThePasswordTurnsEchoBackOn) {
  int master = -1;
  // forkpty gives the child a new session whose controlling terminal is the pty; the parent talks
  // to it through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AutoPtr<CredentialProvider> p = CredentialProvider::create(str("Caption"), String());
    p->getCredential(kCredentialServer, str("r (h:1)"), 0);
    _exit(3);  // not reached: the signal ends the child
  }
  std::string shown;
  bool sentName = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[512];
    const ssize_t n = read(master, buffer, sizeof buffer);
    // A failed read or end of input means the child is gone or closed the terminal, so the loop
    // stops.
    if (n <= 0) break;
    shown.append(buffer, size_t(n));
    // shown keeps growing, so sentName makes sure the name is sent only once.
    if (!sentName && shown.find("User name: ") != std::string::npos) {
      sentName = true;
      ASSERT_EQ(write(master, "u\n", 2), 2);
    }
    // The master's settings are those of the child's terminal; ^C written there makes the line
    // discipline send SIGINT to the child while the password is being read.
    if (shown.find("Password: ") != std::string::npos) {
      struct termios t;
      ASSERT_EQ(tcgetattr(master, &t), 0);
      EXPECT_EQ(t.c_lflag & ECHO, 0u) << "echo is on at the password";
      ASSERT_EQ(write(master, "\x03", 1), 1);  // ^C
      break;
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child must end by SIGINT itself and not by _exit, so the prompt does not absorb the
  // interrupt.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status << "; shown: " << shown;
  struct termios after;
  // Checked after the child has died, so the echo was put back before the child ended.
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo stayed off";
  close(master);
}

TEST(PromptSignal, AProcessWithoutTerminalGetsNoCredential) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // setsid leaves the child with no controlling terminal; exit status 0 means the prompt
    // returned no credential.
    setsid();
    AutoPtr<CredentialProvider> p = CredentialProvider::create(str("Caption"), String());
    _exit(p->getCredential(kCredentialServer, str("r (h:1)"), 0) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
