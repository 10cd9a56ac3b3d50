// The voice-server double as a program: its start-up lines and its stdin controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "test_paths.h"
#include "transport_test_support.h"

extern char** environ;

namespace marlune::transport::testing {
namespace {

// The program with pipes on stdin and stdout.
class Program {
 public:
  explicit Program(const std::string& keyHex) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = ::marlune::testing::builtFile(SFU_DOUBLE_PROGRAM);
    std::vector<std::string> args = {path, "--token-key-hex", keyHex, "--server-id", "sfu-prog"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Program() {
    send("quit");
    close(stdin_);
    int status = 0;
    if (!testing_support::waitForExit(pid_, &status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(stdout_);
  }

  void send(const std::string& line) {
    const std::string l = line + "\n";
    [[maybe_unused]] auto n = write(stdin_, l.data(), l.size());
  }

  // The next line of output, or "" after a generous wait.
  std::string line() {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string l = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return l;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return {};
      char buf[512];
      const ssize_t n = read(stdout_, buf, sizeof(buf));
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Lines up to and including "ok" (or an error line).
  std::vector<std::string> reply(const std::string& command) {
    send(command);
    std::vector<std::string> lines;
    for (;;) {
      std::string l = line();
      lines.push_back(l);
      if (l == "ok" || l.empty() || l.starts_with("error:")) return lines;
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

TEST(SfuProgramTest, StdinLinesSteerWhatArrives) {
  std::string keyHex;
  for (auto b : kTokenKey) {
    static const char kDigits[] = "0123456789abcdef";
    keyHex += kDigits[b >> 4];
    keyHex += kDigits[b & 15];
  }
  Program program(keyHex);
  std::map<std::string, std::string> info;
  for (std::string l = program.line(); l != "ready"; l = program.line()) {
    ASSERT_FALSE(l.empty()) << "the program did not start";
    const auto space = l.find(' ');
    info.emplace(l.substr(0, space), l.substr(space + 1));
  }
  ASSERT_EQ(info["server-id"], "sfu-prog");
  ASSERT_EQ(info["fingerprint"].size(), 96u);
  Fingerprint fp{};
  for (std::size_t i = 0; i < fp.size(); ++i) {
    fp[i] =
        static_cast<std::uint8_t>(std::stoul(info["fingerprint"].substr(2 * i, 2), nullptr, 16));
  }
  auto request = [&](const std::string& user) {
    JoinRequest r;
    r.endpoint = info["listen"];
    r.channelId = "ch1";
    r.userId = user;
    r.voiceToken = sfu_double::mintVoiceToken(kTokenKey, "sfu-prog", "ch1", user);
    r.certFingerprint = fp;
    return r;
  };
  Changes lost;  // told of every connection's loss
  ConnectionOptions o;
  o.connectTimeout = 20s;
  o.handlers.onLost = [&](const std::string&) { lost.notify(); };
  Connection alice(o), bob(o);
  ASSERT_TRUE(alice.connect(request("alice"))) << alice.lastError();
  ASSERT_TRUE(bob.connect(request("bob"))) << bob.lastError();
  FrameProtector keys(MediaKind::Audio, senderIdForUser("alice"));
  keys.setStageMode(true);
  auto send = [&](std::uint8_t tag) {
    Bytes f;
    keys.seal(Bytes{tag}, 12, true, f);
    alice.sendDatagram(f);
  };

  // loss 100: nothing arrives until it is lifted. It is lifted once the server
  // has counted all five (asked again on a back-off: the program tells nothing by
  // itself); the first frame bob then gets is the one sent after.
  EXPECT_EQ(program.reply("loss 100").back(), "ok");
  for (std::uint8_t i = 0; i < 5; ++i) send(i);
  ASSERT_TRUE(pollUntil([&] {
    const auto q = program.reply("quality ch1");
    return std::any_of(q.begin(), q.end(), [](const std::string& l) {
      return l.starts_with("quality alice packets=5 ");
    });
  }));
  EXPECT_EQ(program.reply("loss 0").back(), "ok");
  send(9);
  auto d = bob.waitDatagram(20s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->back(), 9);

  // delay: the next frame comes no sooner than asked.
  EXPECT_EQ(program.reply("delay 250").back(), "ok");
  const auto sentAt = std::chrono::steady_clock::now();
  send(10);
  ASSERT_TRUE(bob.waitDatagram(20s));
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 250ms);
  EXPECT_EQ(program.reply("delay 0").back(), "ok");

  // The counters as lines: alice sent 7 frames, at level 12 and speaking.
  const auto quality = program.reply("quality ch1");
  EXPECT_NE(std::find(quality.begin(), quality.end(),
                      "quality alice packets=7 bytes=" + std::to_string(7 * 29) +
                          " gaps=0 loss=0 peak=12"),
            quality.end())
      << quality.front();
  const auto speakers = program.reply("speakers ch1");
  EXPECT_EQ(speakers.front(), "speaker alice level=12 speaking=true");

  // refuse: the next join gets exactly that answer, once.
  EXPECT_EQ(program.reply("refuse ERR:NOT_MEMBER 1").back(), "ok");
  Connection carol(o);
  EXPECT_FALSE(carol.connect(request("carol")));
  EXPECT_EQ(carol.lastError(), "ERR:NOT_MEMBER");
  EXPECT_TRUE(carol.connect(request("carol"))) << carol.lastError();

  // close: the client sees a reset; drop: it loses the connection by itself.
  EXPECT_EQ(program.reply("close bob").back(), "ok");
  ASSERT_TRUE(lost.waitUntil([&] { return bob.isConnectionLost(); }));
  EXPECT_NE(bob.lastError().find("connection reset"), std::string::npos) << bob.lastError();
  ConnectionOptions quick = o;
  quick.idleTimeout = 1000ms;
  Connection dave(quick);
  ASSERT_TRUE(dave.connect(request("dave"))) << dave.lastError();
  EXPECT_EQ(program.reply("drop dave").back(), "ok");
  EXPECT_TRUE(lost.waitUntil([&] { return dave.isConnectionLost(); }));

  // Bad lines are answered, not fatal.
  EXPECT_EQ(program.reply("close nobody").back(), "error: no connection of nobody");
  EXPECT_EQ(program.reply("refuse OK").back(), "error: refuse needs an ERR: answer");
  EXPECT_EQ(program.reply("loss many").back(), "error: loss needs a number");
  EXPECT_EQ(program.reply("dance").back(), "error: unknown command dance");
}

}  // namespace
}  // namespace marlune::transport::testing
