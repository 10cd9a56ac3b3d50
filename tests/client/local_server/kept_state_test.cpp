// The state folder: the program stopped (or killed mid-write) and started
// again on it keeps its accounts, sessions, messages, uploads, TLS root and
// port, so a client that kept running goes on; a state file that cannot be
// used stops the start with its file, line and reason.
#include "local_server_test_support.h"

#include "answering_peer.h"
#include "fake_auth_accounts.h"
#include "fake_channel_store.h"
#include "fake_chat_store.h"
#include "fake_key_store.h"
#include "local_state.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::spinUntil;

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

// The program on one state folder, started and stopped as the test says.
class KeptProgram {
 public:
  KeptProgram() { putFile(dir.filePath(QStringLiteral("seed.jsonl")), QByteArray(kSeed)); }
  ~KeptProgram() {
    if (process && process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(30000);
    }
  }
  QString statePath() const { return dir.filePath(QStringLiteral("state")); }
  QString stateFile() const { return dir.filePath(QStringLiteral("state/state.jsonl")); }
  QString recordPath() const { return dir.filePath(QStringLiteral("calls.jsonl")); }

  // Starts it and waits for its port; 0 when it stopped instead.
  int start(const QStringList& extra = {}) {
    process = std::make_unique<QProcess>();
    log.clear();
    process->setProgram(
        QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_LOCAL_SERVER_PATH)));
    process->setArguments(
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"),
                    statePath(), QStringLiteral("--seed"),
                    dir.filePath(QStringLiteral("seed.jsonl")), QStringLiteral("--record"),
                    recordPath(), QStringLiteral("--no-voice")} +
        extra);
    process->start();
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    waitForLog(listening);
    const auto match = listening.match(QString::fromUtf8(log));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  }
  // True once the log has the line (or the program ended).
  bool waitForLog(const QRegularExpression& line) {
    spinUntil(
        [&] {
          log += process->readAllStandardError();
          return line.match(QString::fromUtf8(log)).hasMatch() ||
                 process->state() == QProcess::NotRunning;
        },
        60000);
    log += process->readAllStandardError();
    return line.match(QString::fromUtf8(log)).hasMatch();
  }
  // Ends it with `signal`; its exit code for SIGTERM, -1 when it was killed.
  int stop(int signal) {
    ::kill(static_cast<pid_t>(process->processId()), signal);
    EXPECT_TRUE(spinUntil([&] { return process->state() == QProcess::NotRunning; }, 60000));
    log += process->readAllStandardError();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }
  api::GrpcClientConfig config(int port) const {
    api::GrpcClientConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.rootCertificates = fileBytes(recordPath() + QStringLiteral(".root.pem"));
    return c;
  }

  QTemporaryDir dir;
  std::unique_ptr<QProcess> process;
  QByteArray log;
};

QStringList contentsIn(api::GrpcClient& client, const QString& channel) {
  QStringList out;
  for (const auto& m : await(client.getMessages(channel)).messages) out.append(m.content);
  return out;
}

// A client that stays up across the restart: its session, the server's root
// and port are the same, so its next call is answered with no new sign-in.
TEST(KeptStateTest, ARestartedServerKeepsItsStateAndARunningClientGoesOn) {
  KeptProgram program;
  const int port = program.start();
  ASSERT_NE(port, 0) << program.log.toStdString();
  EXPECT_TRUE(program.log.contains("state kept in")) << program.log.toStdString();
  auto ada = signedIn(program.config(port), QStringLiteral("ada@example.test"),
                      QStringLiteral("ada pass"));
  const QString session = *ada->accessToken;
  const QByteArray image("\x89PNG\r\n\x1a\n\0\x01 bytes of a picture", 28);
  const models::UploadResult upload =
      await(ada->uploadFile(QStringLiteral("picture.png"), QStringLiteral("image/png"), image));
  await(ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("before the restart"),
                         QStringLiteral("r-1"), {.attachmentIds = {upload.fileId}}));
  // A stream open, as the running app has; it ends when the server goes.
  Received stream;
  auto open = collect(
      [&](auto item, auto done) {
        return ada->streamMessages(QStringLiteral("c-general"), 0, item, done);
      },
      stream);
  const QByteArray root = fileBytes(program.recordPath() + QStringLiteral(".root.pem"));
  EXPECT_EQ(program.stop(SIGTERM), 0) << program.log.toStdString();
  ASSERT_TRUE(spinUntil([&] { return stream.done; }, 30000));

  ASSERT_EQ(program.start(), port) << program.log.toStdString();
  EXPECT_TRUE(program.log.contains("state loaded from")) << program.log.toStdString();
  EXPECT_EQ(fileBytes(program.recordPath() + QStringLiteral(".root.pem")), root);
  // The same client object, tokens and channel: no sign-in in between.
  EXPECT_EQ(contentsIn(*ada, QStringLiteral("c-general")), QStringList{"before the restart"});
  EXPECT_EQ(*ada->accessToken, session);
  const auto page = await(ada->getMessages(QStringLiteral("c-general"))).messages;
  ASSERT_EQ(page.size(), 1);
  ASSERT_EQ(page[0].attachments.size(), 1);
  EXPECT_EQ(page[0].attachments[0].fileSize, image.size());
  // The upload itself is back: a message sent now with it gets its size.
  const models::ChatMessage again =
      await(ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("after the restart"),
                             QStringLiteral("r-2"), {.attachmentIds = {upload.fileId}}));
  ASSERT_EQ(again.attachments.size(), 1);
  EXPECT_EQ(again.attachments[0].fileSize, image.size());
  EXPECT_EQ(fileBytes(program.dir.filePath(QStringLiteral("state/files/")) + upload.fileId), image);
  // Another account's password sign-in works on the kept accounts.
  auto bob = signedIn(program.config(port), QStringLiteral("bob@example.test"),
                      QStringLiteral("bob pass"));
  EXPECT_EQ(contentsIn(*bob, QStringLiteral("c-general")),
            (QStringList{"before the restart", "after the restart"}));
  // A SIGTERM right after a change keeps it: the last write comes before the exit.
  EXPECT_EQ(program.stop(SIGTERM), 0) << program.log.toStdString();
  EXPECT_TRUE(fileBytes(program.stateFile()).contains("after the restart"));
  await(bob->dispose());
  open = {};
  await(ada->dispose());
}

// A kill that lands while the state is being written (held halfway through
// its temporary file) leaves the state of the write before it.
TEST(KeptStateTest, AKillMidWriteLeavesThePreviousStateReadable) {
  KeptProgram program;
  const int port =
      program.start({QStringLiteral("--hold-state-write"), QStringLiteral("never kept")});
  ASSERT_NE(port, 0) << program.log.toStdString();
  auto ada = signedIn(program.config(port), QStringLiteral("ada@example.test"),
                      QStringLiteral("ada pass"));
  await(
      ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("kept"), QStringLiteral("r-1")));
  ASSERT_TRUE(
      spinUntil([&] { return fileBytes(program.stateFile()).contains("\"kept\""); }, 30000));
  const QByteArray before = fileBytes(program.stateFile());
  await(ada->sendMessage(QStringLiteral("c-general"), QStringLiteral("never kept"),
                         QStringLiteral("r-2")));
  ASSERT_TRUE(program.waitForLog(QRegularExpression(QStringLiteral("state write held"))))
      << program.log.toStdString();
  EXPECT_EQ(program.stop(SIGKILL), -1);
  const QByteArray half = fileBytes(program.stateFile() + QStringLiteral(".tmp"));
  EXPECT_FALSE(half.isEmpty());
  EXPECT_FALSE(half.endsWith('\n'));
  EXPECT_EQ(fileBytes(program.stateFile()), before);

  ASSERT_EQ(program.start(), port) << program.log.toStdString();
  EXPECT_FALSE(QFile::exists(program.stateFile() + QStringLiteral(".tmp")));
  EXPECT_EQ(contentsIn(*ada, QStringLiteral("c-general")), QStringList{"kept"});
  EXPECT_EQ(program.stop(SIGTERM), 0);
  await(ada->dispose());
}

// The kept port held by another program: the start takes a free one and says so.
TEST(KeptStateTest, AKeptPortThatIsTakenGivesWayToAFreeOne) {
  KeptProgram program;
  const int port = program.start();
  ASSERT_NE(port, 0) << program.log.toStdString();
  EXPECT_EQ(program.stop(SIGTERM), 0);
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  const int again = program.start();
  EXPECT_NE(again, 0) << program.log.toStdString();
  EXPECT_NE(again, port);
  EXPECT_TRUE(
      program.log.contains(QStringLiteral("cannot listen on the kept port %1").arg(port).toUtf8()))
      << program.log.toStdString();
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

// The certificates are made once and used again; a folder missing a part of
// them is refused rather than given a new root no client trusts.
TEST(KeptStateTest, TheCertificateFolderIsMadeOnceAndAPartialOneIsRefused) {
  QTemporaryDir dir;
  const std::string tls = dir.filePath(QStringLiteral("tls")).toStdString();
  std::string root;
  {
    fake::FakeApiServer first({0, tls, {}});
    root = first.rootCertificate();
  }
  {
    fake::FakeApiServer second({0, tls, {}});
    EXPECT_EQ(second.rootCertificate(), root);
  }
  EXPECT_EQ(QFile(QString::fromStdString(tls + "/root.key")).permissions() &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions{});
  ASSERT_TRUE(QFile::remove(QString::fromStdString(tls + "/root.key")));
  try {
    fake::FakeApiServer third({0, tls, {}});
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              tls + ": root.key is missing (remove the folder to make a new root)");
  }
}

TEST(KeptStateTest, ABadStateFileStopsTheStartWithItsLine) {
  KeptProgram program;
  QDir().mkpath(program.statePath());
  putFile(program.stateFile(),
          "{\"format\":\"marlune-local-server-state\",\"version\":1}\n"
          "{\"store\":\"chat\",\"data\":{\"messages\":{}}}\n");
  EXPECT_EQ(program.start(), 0);
  ASSERT_TRUE(spinUntil([&] { return program.process->state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(program.process->exitCode(), 1);
  program.log += program.process->readAllStandardError();
  EXPECT_TRUE(program.log.contains(
      (program.stateFile() + QStringLiteral(" line 2: store \"chat\": \"messages\" must be a list"))
          .toUtf8()))
      << program.log.toStdString();
}

// Every store comes back as it was written: a snapshot of the loaded state
// is the snapshot it was loaded from.
TEST(StateFileTest, EveryStoreReadsBackAsItWasWritten) {
  QTemporaryDir dir;
  StateFolder folder(dir.filePath(QStringLiteral("state")));
  fake::FakeApiServer first;
  loadSeedText(first.state(), kSeed, QStringLiteral("seed"));
  first.state().issueTokens("u-ada");
  first.state().extension<fake::FakeKeyStore>().setPublicKey("u-ada", std::string("\0\1key", 5));
  first.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    d.uploads["file-1"].set_filename("a.bin");
    d.uploads["file-1"].set_file_data(std::string("\0\xff\x10", 3));
    d.uploads["../escape"].set_file_data("elsewhere?");
  });
  first.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
    auto* level = d.notificationLevelsOf("u-ada").add_server_levels();
    level->set_server_id("srv-1");
    level->set_level(::marlune::NOTIFICATION_LEVEL_MENTIONS_ONLY);
  });
  const Snapshot written = takeSnapshot(first.state(), folder, 1234);
  for (const auto& [path, bytes] : written.newFiles) {
    EXPECT_TRUE(path.startsWith(folder.filesDir() + QLatin1Char('/'))) << path.toStdString();
    ASSERT_TRUE(writeAtomically(path, bytes, nullptr));
  }
  ASSERT_TRUE(writeAtomically(folder.stateFile(), written.text, nullptr));

  const auto kept = folder.read();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->port, 1234);
  fake::FakeApiServer second;
  applyState(second.state(), folder, *kept);
  const Snapshot again = takeSnapshot(second.state(), folder, 1234);
  EXPECT_EQ(again.text, written.text);
  EXPECT_TRUE(again.newFiles.empty());
  EXPECT_EQ(second.state().extension<fake::FakeKeyStore>().publicKey("u-ada")->bytes,
            std::string("\0\1key", 5));
  second.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    EXPECT_EQ(d.uploads["file-1"].file_data(), std::string("\0\xff\x10", 3));
    EXPECT_EQ(d.uploads["../escape"].file_data(), "elsewhere?");
  });
  second.state().extension<fake::FakeChannelStore>().with([](fake::FakeChannelStore::Data& d) {
    const auto& levels = d.notificationLevelsOf("u-ada").server_levels();
    ASSERT_EQ(levels.size(), 1);
    EXPECT_EQ(levels[0].server_id(), "srv-1");
    EXPECT_EQ(levels[0].level(), ::marlune::NOTIFICATION_LEVEL_MENTIONS_ONLY);
    EXPECT_TRUE(d.notificationLevelsOf("u-bo").server_levels().empty());
  });
  // No token and no password is written; only what checks one again.
  EXPECT_FALSE(written.text.contains("access-1"));
  EXPECT_FALSE(written.text.contains("ada pass"));
  EXPECT_TRUE(written.text.contains("$argon2id$"));
  EXPECT_EQ(second.state().sessions().access, first.state().sessions().access);
}

// The demo seed with its key material and its answering peer: the kept state
// reads back whole, and the peer signs itself in on the loaded state.
TEST(StateFileTest, TheDemoSeedReadsBackWithItsKeysAndItsPeer) {
  QTemporaryDir dir;
  StateFolder folder(dir.filePath(QStringLiteral("state")));
  fake::FakeApiServer first;
  loadSeed(first.state(),
           QString::fromUtf8(::marlune::testing::sourceFile(MARLUNE_DEMO_SEED_PATH)));
  const Snapshot written = takeSnapshot(first.state(), folder, 0);
  ASSERT_TRUE(writeAtomically(folder.stateFile(), written.text, nullptr));
  // Every account's password is a hash; only the driven peer's is kept as it is.
  EXPECT_FALSE(written.text.contains("\"password_hash\":\"\""));
  EXPECT_EQ(written.text.count("marlune-demo"), 1);

  fake::FakeApiServer second;
  applyState(second.state(), folder, *folder.read());
  EXPECT_EQ(takeSnapshot(second.state(), folder, 0).text, written.text);
  const std::string ines = accountIdOf("u-ines");
  const auto& peers = second.state().extension<SeedPeers>();
  ASSERT_EQ(peers.peers.size(), 1u);
  EXPECT_EQ(peers.peers[0].userId, ines);
  const auto account =
      second.state().extension<fake::FakeAuthAccounts>().account("ines@marlune.test");
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->srpVerifier.empty());
  EXPECT_NO_THROW(AnsweringPeer(second.state(),
                                {second.host(), second.port(), second.rootCertificate()}, ines));
}

TEST(StateFileTest, EachBadStateFileIsNamedWithItsLineAndReason) {
  const QByteArray header = "{\"format\":\"marlune-local-server-state\",\"version\":1}\n";
  struct Case {
    QByteArray text;
    std::string error;  // after "<file> "
  };
  const std::vector<Case> cases = {
      {"", "line 1: empty (no header line)"},
      {"{oops", "line 1: not JSON"},
      {"[1]", "line 1: not a JSON object"},
      {"{\"format\":\"something else\",\"version\":1}", "line 1: not a state file of this server"},
      {"{\"format\":\"marlune-local-server-state\",\"version\":7}",
       "line 1: version 7 is newer than this server reads (1)"},
      {header + "\n{\"store\":\"chat\",\"data\":{\"messages\":[]}", "line 3: not JSON"},
      {header + "{\"data\":{}}", "line 2: missing \"store\""},
      {header + "{\"store\":\"weather\",\"data\":{}}", "line 2: unknown store \"weather\""},
      {header + "{\"store\":\"chat\",\"data\":{}}\n{\"store\":\"chat\",\"data\":{}}",
       "line 3: store \"chat\" again"},
      {header + "{\"store\":\"chat\",\"data\":[]}", "line 2: \"data\" must be an object"},
      {header + "{\"store\":\"chat\",\"data\":{\"messages\":[{\"id\":\"m\",\"colour\":1}]}}",
       "line 2: store \"chat\": \"messages\"[0] is not a marlune.ChatMessage"},
      {header + "{\"store\":\"auth\",\"data\":{\"accounts\":[{\"email\":\"a@x.test\",\"salt_auth\":"
                "\"*\"}]}}",
       "line 2: store \"auth\": \"accounts\"[0].\"salt_auth\" is not base64"},
      {header + "{\"store\":\"auth\",\"data\":{\"accounts\":[{\"user\":{}}]}}",
       "line 2: store \"auth\": \"accounts\"[0].\"email\" must not be empty"},
      {header + "{\"store\":\"servers\",\"data\":{\"next_id\":\"two\"}}",
       "line 2: store \"servers\": \"next_id\" must be a number"},
      {header + "{\"store\":\"chat\",\"data\":{\"uploads\":[{\"id\":\"file-9\",\"size\":3,"
                "\"request\":{}}]}}",
       "line 2: store \"chat\": upload \"file-9\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    QTemporaryDir dir;
    StateFolder folder(dir.path());
    putFile(folder.stateFile(), c.text);
    fake::FakeApiServer server;
    try {
      const auto kept = folder.read();
      ASSERT_TRUE(kept);
      applyState(server.state(), folder, *kept);
      ADD_FAILURE() << "loaded";
    } catch (const LineError& e) {
      const std::string expected = folder.stateFile().toStdString() + " " + c.error;
      EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace marlune::local::test
