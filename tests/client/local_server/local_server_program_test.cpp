// The program as a separate process: seed, sign-in, call record, control
// commands, clean exit; and the seed's and commands' error lines.
#include "local_server_test_support.h"

#include "fake_auth_accounts.h"
#include "fake_chat_store.h"
#include "fake_people_store.h"
#include "test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>

namespace marlune::local::test {
namespace {

using testing::await;
using testing::spinUntil;

// ASSERT_TRUE needs a void function and leaves only this one, so a caller goes on after a failed
// open. The file is closed on return, which means the text is on disk before the constructor
// starts the process.
void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// A file that can't be opened reads as empty, so callers see no records or no certificate instead
// of an error.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program started from a seed; stopped with SIGTERM when the test ends.
class Program {
 public:
  // Port 0 lets the system pick a free port, so several programs can run side by side;
  // waitForPort() reads the chosen one from the log. start() does not wait for the program to be
  // ready.
  explicit Program(const QByteArray& seed) {
    writeFile(dir.filePath(QStringLiteral("seed.jsonl")), seed);
    process.setProgram(QString::fromUtf8(::marlune::testing::builtFile(MARLUNE_LOCAL_SERVER_PATH)));
    process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                          dir.filePath(QStringLiteral("seed.jsonl")), QStringLiteral("--record"),
                          recordPath(), QStringLiteral("--control"), controlPath()});
    process.start();
  }
  ~Program() {
    if (process.state() != QProcess::NotRunning) {
      // On Unix kill() sends SIGKILL, so the program gets no chance to shut down by itself. The
      // wait lets it end before the members, among them the temporary directory, are destroyed.
      process.kill();
      process.waitForFinished(30000);
    }
  }
  QString recordPath() const { return dir.filePath(QStringLiteral("calls.jsonl")); }
  QString controlPath() const { return dir.filePath(QStringLiteral("control")); }

  // Waits for the line that says where it listens; 0 when it never came.
  int waitForPort() {
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    spinUntil(
        [&] {
          // The output is gathered in log, so a line split over two reads still matches, and tests
          // can search the start-up text later. The process ending also stops the wait, so a
          // failed start need not use up the 30 seconds.
          log += process.readAllStandardError();
          return listening.match(QString::fromUtf8(log)).hasMatch() ||
                 process.state() == QProcess::NotRunning;
        },
        30000);
    const auto match = listening.match(QString::fromUtf8(log));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
  }
  // The root certificate is read from beside the call record, as calls.jsonl.root.pem. Call this
  // after waitForPort() has returned a port, when the program is up.
  api::GrpcClientConfig config(int port) const {
    api::GrpcClientConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.rootCertificates = readFile(recordPath() + QStringLiteral(".root.pem"));
    return c;
  }
  // Sends one command line and returns the answer object.
  QJsonObject command(const QByteArray& line) {
    // The first command opens the connection and later ones reuse it, so a test that sends no
    // command needs no control socket.
    if (socket.state() != QLocalSocket::ConnectedState) {
      socket.connectToServer(controlPath());
      EXPECT_TRUE(socket.waitForConnected(30000)) << socket.errorString().toStdString();
    }
    socket.write(line + '\n');
    socket.flush();
    QByteArray answer;
    spinUntil(
        [&] {
          // Blocks for at most 10 ms a turn, so the time limit of spinUntil still holds. The
          // answer may come in pieces and is complete at its newline.
          socket.waitForReadyRead(10);
          answer += socket.readAll();
          return answer.contains('\n');
        },
        30000);
    // When no full answer came in time the parse yields an empty object, so callers read ok as
    // false, streams as 0 and error as an empty string.
    return QJsonDocument::fromJson(answer.trimmed()).object();
  }
  QList<QJsonObject> records() const {
    QList<QJsonObject> out;
    for (const QByteArray& line : readFile(recordPath()).split('\n')) {
      // A record that ends in a newline splits into one more, empty piece, which is skipped here.
      if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
  }

  // Declared first and so destroyed last: the seed, the record and the control path lie in it
  // while the process and the socket exist.
  QTemporaryDir dir;
  QProcess process;
  QLocalSocket socket;
  QByteArray log;
};

// The program is a member of the fixture, so each test gets its own process, seed state and call
// record. Failures or delays set by one test can't reach another.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = program.waitForPort();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against port
    // 0.
    ASSERT_NE(port, 0) << program.log.toStdString();
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the clients are disposed while
    // the program is still there to talk to.
    for (auto& c : clients) await(c->dispose());
    clients.clear();
  }
  // The returned reference points at the client itself and not at the vector's slot, so it stays
  // valid when a later login makes the vector grow.
  api::GrpcClient& login(const char* email, const char* password) {
    clients.push_back(
        signedIn(program.config(port), QString::fromLatin1(email), QString::fromLatin1(password)));
    return *clients.back();
  }

  Program program{QByteArray(kSeed)};
  int port = 0;
  std::vector<std::unique_ptr<api::GrpcClient>> clients;
};

// Voice joins are offered the program's own voice server, which it logs.
TEST_F(ProgramTest, OffersItsVoiceServerToAJoin) {
  static const QRegularExpression voiceLine(
      QStringLiteral("voice server on (127\\.0\\.0\\.1:\\d+)"));
  const auto logged = voiceLine.match(QString::fromUtf8(program.log));
  ASSERT_TRUE(logged.hasMatch()) << program.log.toStdString();
  api::GrpcClient& ada = login("ada@example.test", "ada pass");
  QString chosen;
  const models::JoinChannelResult joined =
      await(ada.joinChannel(QStringLiteral("c-general"), [&](const ::marlune::SfuEndpoint& e) {
        chosen = QString::fromStdString(e.public_addr());
      }));
  EXPECT_EQ(joined.voiceEndpoint, logged.captured(1));
  EXPECT_EQ(chosen, logged.captured(1));
  EXPECT_TRUE(joined.voiceToken.startsWith(QStringLiteral("v1.")))
      << joined.voiceToken.toStdString();
  EXPECT_EQ(joined.voiceCertFingerprint.size(), 48);
}

TEST_F(ProgramTest, ServesASignedInClientAndRecordsEachCallWithItsAccount) {
  api::GrpcClient& ada = login("ada@example.test", "ada pass");
  EXPECT_EQ(idsOf(await(ada.listFriends())), qidsOf({"u-bob"}));
  EXPECT_EQ(idsOf(await(ada.listUserServers())), QStringList{"s-shared"});

  const QList<QJsonObject> calls = program.records();
  // Guards the indexing below. The sign-in and the two list calls make three records, in the order
  // they were made.
  ASSERT_GE(calls.size(), 3);
  const QJsonObject& signIn = calls[0];
  EXPECT_EQ(signIn.value("method").toString(), QStringLiteral("/marlune.AuthService/Login"));
  // Nobody is signed in yet when Login is called, so its record has a null account; the address
  // used is found in the request.
  EXPECT_TRUE(signIn.value("account").isNull());
  EXPECT_EQ(signIn.value("request").toObject().value("email").toString(),
            QStringLiteral("ada@example.test"));
  EXPECT_EQ(signIn.value("request").toObject().value("password").toString(),
            QStringLiteral("<redacted>"));
  const QJsonObject& friends = calls[1];
  EXPECT_EQ(friends.value("method").toString(),
            QStringLiteral("/marlune.FriendService/ListFriends"));
  EXPECT_EQ(friends.value("account").toString(), qidOf("u-ada"));
  // The metadata lists the header's name; the search for "Bearer" below makes sure its value is
  // not written with it.
  EXPECT_TRUE(friends.value("metadata").toArray().contains(QStringLiteral("authorization")));
  EXPECT_FALSE(friends.value("time").toString().isEmpty());
  // No secret of the session is ever written.
  const QByteArray record = readFile(program.recordPath());
  // The raw bytes of the whole file are searched, so a secret would be found in whatever field or
  // record it was in.
  EXPECT_FALSE(record.contains("ada pass"));
  EXPECT_FALSE(record.contains(ada.accessToken->toUtf8()));
  EXPECT_FALSE(record.contains("Bearer"));
}

TEST_F(ProgramTest, ObeysEachControlCommand) {
  api::GrpcClient& ada = login("ada@example.test", "ada pass");
  api::GrpcClient& bob = login("bob@example.test", "bob pass");
  // A stream of bob's for the commands that act on streams.
  Received bobs;
  // Clears what the last stream left and opens a new one that writes into the same record. Use it
  // only once the previous stream has ended, or the two would mix. The caller must keep the
  // returned stream.
  auto openBobs = [&] {
    bobs = Received{};
    return collect(
        [&](auto item, auto done) {
          return bob.streamMessages(QStringLiteral("c-general"), 0, item, done);
        },
        bobs);
  };
  // Turns the outcome into a gRPC status number: 0 for success, or the code of the error thrown,
  // such as 14 for UNAVAILABLE.
  const auto errorOf = [](QCoro::Task<QList<models::FriendInfo>>&& task) -> int {
    try {
      await(task);
      return 0;
    } catch (const api::GrpcError& e) {
      return e.code();
    }
  };

  // fail: the next call of the method fails with the status given, then it answers again.
  EXPECT_TRUE(
      program
          .command(
              R"({"command":"fail","method":"/marlune.FriendService/ListFriends","times":1,"code":"UNAVAILABLE","message":"down for a bit"})")
          .value("ok")
          .toBool());
  // With times set to 1 the first call uses up the failure, so the second one succeeds.
  EXPECT_EQ(errorOf(ada.listFriends()), 14);
  EXPECT_EQ(errorOf(ada.listFriends()), 0);

  // delay: the next call answers no sooner than asked.
  EXPECT_TRUE(
      program
          .command(R"({"command":"delay","method":"/marlune.FriendService/ListFriends","ms":300})")
          .value("ok")
          .toBool());
  QElapsedTimer timer;
  // Started after the command was answered and just before the call, so the time measured is the
  // call's own. Only the lower bound is checked, which a slow machine can't break.
  timer.start();
  EXPECT_EQ(errorOf(ada.listFriends()), 0);
  EXPECT_GE(timer.elapsed(), 300);

  // push: an item reaches the matching open streams only.
  auto stream = openBobs();
  // Opening a stream takes time, and a push answers with the number of streams it reached. It is
  // repeated until that is 1; the tries that answer 0 reached no stream, so bob gets the item
  // once.
  ASSERT_TRUE(spinUntil(
      [&] {
        return program
                   .command(
                       R"({"command":"push","method":"/marlune.ChatService/StreamMessages","match":{"account":"u-bob","channel_id":"c-general"},"item":{"id":"pushed-1","channelId":"c-general","content":"from control"}})")
                   .value("streams")
                   .toInt() == 1;
      },
      30000));
  ASSERT_TRUE(spinUntil([&] { return !bobs.items.empty(); }, 30000));
  EXPECT_EQ(bobs.items.front().id, QStringLiteral("pushed-1"));
  EXPECT_EQ(bobs.items.front().content, QStringLiteral("from control"));

  // end: the matching streams end without an error.
  EXPECT_EQ(
      program
          .command(
              R"({"command":"end","method":"/marlune.ChatService/StreamMessages","match":{"account":"u-bob"}})")
          .value("streams")
          .toInt(),
      1);
  ASSERT_TRUE(spinUntil([&] { return bobs.done; }, 30000));
  // An end without an error tells this command apart from fail_stream below.
  EXPECT_FALSE(bobs.error);

  // fail_stream: the matching streams end with the status given.
  stream = openBobs();
  // The new stream may not be open yet, so the command is repeated until it reaches one, as with
  // push.
  ASSERT_TRUE(spinUntil(
      [&] {
        return program
                   .command(
                       R"({"command":"fail_stream","method":"/marlune.ChatService/StreamMessages","match":{"account":"u-bob"},"code":"UNAVAILABLE","message":"gone"})")
                   .value("streams")
                   .toInt() == 1;
      },
      30000));
  ASSERT_TRUE(spinUntil([&] { return bobs.done; }, 30000));
  // Must be fatal, since the next lines read through the error.
  ASSERT_TRUE(bobs.error);
  EXPECT_EQ(bobs.error->code(), 14);
  EXPECT_EQ(bobs.error->message(), "gone");
}

TEST_F(ProgramTest, ABadCommandIsAnsweredWithItsLineAndTheServerGoesOn) {
  struct Case {
    QByteArray line;
    QString error;
  };
  const std::vector<Case> cases = {
      {"{not json", "line 1: not JSON"},
      {R"(["fail"])", "line 2: not a JSON object"},
      {R"({"command":"explode"})", "line 3: unknown command \"explode\""},
      {R"({"command":"fail","method":"/marlune.NoService/Nothing","code":14})",
       "line 4: unknown method \"/marlune.NoService/Nothing\""},
      {R"({"command":"fail","method":"/marlune.FriendService/ListFriends","code":"SOMETIMES"})",
       "line 5: \"code\" must be a status name"},
      {R"({"command":"push","method":"/marlune.FriendService/ListFriends","item":{}})",
       "line 6: \"/marlune.FriendService/ListFriends\" is not a server stream"},
      {R"({"command":"push","method":"/marlune.ChatService/StreamMessages","item":{"nope":1}})",
       "line 7: \"item\" is not a marlune.ChatMessage"},
      {R"({"command":"delay","method":"/marlune.FriendService/ListFriends"})",
       "line 8: missing \"ms\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const QString error = program.command(c.line).value("error").toString();
    // Compares the start only, so the program may add detail after the expected text.
    EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
  }
  api::GrpcClient& ada = login("ada@example.test", "ada pass");
  EXPECT_EQ(idsOf(await(ada.listFriends())), qidsOf({"u-bob"}));
  // A status may be given by number as well as by name.
  EXPECT_TRUE(
      program
          .command(R"({"command":"fail","method":"/marlune.FriendService/ListFriends","code":14})")
          .value("ok")
          .toBool());
}

TEST_F(ProgramTest, ExitsCleanlyOnSigterm) {
  ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
  ASSERT_TRUE(spinUntil([&] { return program.process.state() == QProcess::NotRunning; }, 30000));
  // A process ended by the signal itself would be reported as CrashExit. NormalExit with code 0
  // therefore means the program caught SIGTERM and returned on its own.
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.process.exitCode(), 0);
}

TEST(ProgramSeedTest, ABadSeedStopsTheProgramWithItsLine) {
  Program program(QByteArray(kSeed) +
                  R"({"kind":"channel","id":"c-x","server":"s-none","name":"x","type":"text"})"
                  "\n");
  ASSERT_TRUE(spinUntil([&] { return program.process.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(program.process.exitCode(), 1);
  // waitForPort() was not called, so program.log is empty and the output is still waiting in the
  // process.
  const QString log = QString::fromUtf8(program.process.readAllStandardError());
  EXPECT_TRUE(log.contains(QStringLiteral("seed.jsonl line 11: unknown server \"s-none\"")))
      << log.toStdString();
}

TEST(SeedTest, EachBadLineIsNamed) {
  struct Case {
    QByteArray text;
    std::string error;
  };
  // A valid account line that cases put first, so that the fault under test is the only one and
  // falls on a known later line.
  const QByteArray ada =
      R"({"kind":"account","id":"u-ada","email":"ada@example.test","password":"pw","username":"ada"})";
  const std::vector<Case> cases = {
      {"\n{oops", "seed line 2: not JSON"},
      {"[1]", "seed line 1: not a JSON object"},
      {R"({"id":"x"})", "seed line 1: missing \"kind\""},
      {R"({"kind":"sever"})", "seed line 1: unknown kind \"sever\""},
      {ada + "\n" + ada, "seed line 2: duplicate account id \"u-ada\""},
      {R"({"kind":"account","id":"u","email":"nope","password":"pw","username":"u"})",
       "seed line 1: \"email\" is not an e-mail address"},
      {R"({"kind":"account","id":"u","email":"u@x.test","password":"pw","username":"u","status":"asleep"})",
       "seed line 1: unknown status \"asleep\""},
      {ada + "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-bob"})",
       "seed line 2: unknown account \"u-bob\""},
      {ada + "\n" +
           R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})"
           "\n" +
           R"({"kind":"channel","id":"c","server":"s","name":"c","type":"announcements"})",
       "seed line 3: unknown channel type \"announcements\""},
      {ada + "\n" + R"({"kind":"message","channel":"c-none","author":"u-ada","content":"hi"})",
       "seed line 2: unknown channel \"c-none\""},
      {ada + "\n" + R"({"kind":"friend","a":"u-ada","b":"u-ada"})",
       "seed line 2: an account cannot befriend itself"},
      {ada + "\n" + R"({"kind":"preference","account":"u-ada","server":"s-none"})",
       "seed line 2: unknown server \"s-none\""},
      {ada + "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})" + "\n" +
           R"({"kind":"preference","account":"u-ada","server":"s","favorite":"yes"})",
       "seed line 3: \"favorite\" must be true or false"},
      {ada + "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})" + "\n" +
           R"({"kind":"preference","account":"u-ada","server":"s"})" + "\n" +
           R"({"kind":"preference","account":"u-ada","server":"s","favorite":true})",
       "seed line 4: duplicate preference of \"u-ada\" for \"s\""},
      {ada + "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})" + "\n" +
           R"({"kind":"channel","id":"c","server":"s","name":"c","type":"text"})" + "\n" +
           R"({"kind":"message","channel":"c","author":"u-ada","content":"hi","pinned_by":"u-bob"})",
       "seed line 4: unknown account \"u-bob\""},
      {R"({"kind":"account","id":"u","uuid":"not-a-uuid","email":"u@x.test","password":"pw","username":"u"})",
       "seed line 1: \"uuid\" is not a UUID"},
      {ada + "\n" + R"({"kind":"account","id":"u-again","uuid":")" +
           QByteArray::fromStdString(accountIdOf("u-ada")) +
           R"(","email":"b@x.test","password":"pw","username":"b"})",
       "seed line 2: duplicate account id"},
      {ada + "\n" + R"({"kind":"peer","account":"u-bob"})",
       "seed line 2: unknown account \"u-bob\""},
      {ada + "\n" + R"({"kind":"peer","account":"u-ada"})" + "\n" +
           R"({"kind":"peer","account":"u-ada"})",
       "seed line 3: \"ada\" is a peer already"},
      {ada + "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})" + "\n" +
           R"({"kind":"channel","id":"c","server":"s","name":"c","type":"text"})" + "\n" +
           R"({"kind":"peer","account":"u-ada","voice":"c"})",
       "seed line 4: \"c\" is not a voice channel"},
      {ada + "\n" +
           R"({"kind":"account","id":"u-bob","email":"bob@x.test","password":"pw","username":"bob"})" +
           "\n" + R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})" + "\n" +
           R"({"kind":"channel","id":"v","server":"s","name":"v","type":"voice"})" + "\n" +
           R"({"kind":"peer","account":"u-bob","voice":"v"})",
       "seed line 5: \"bob\" is not a member of server \"s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // A new server for each case, so the lines loaded before a fault don't turn up as duplicates
    // in the next one.
    fake::FakeApiServer server;
    try {
      loadSeedText(server.state(), c.text, QStringLiteral("seed"));
      // Reached only if the bad seed was accepted, as loading is expected to throw.
      ADD_FAILURE() << "loaded";
    } catch (const LineError& e) {
      // rfind with position 0 tests for a prefix, so the expected text may leave out the end of
      // the message.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// An account's id is the name-based UUID of its short name, the line's own
// UUID, or its id when that is a UUID; other lines name it either way.
TEST(LocalSeed, AccountIdsAreUuidsAndTheShortNamesAliasesOfThem) {
  // The account line gives its UUID in capitals while the friend line uses small letters. Both
  // must lead to the same account, whose stored id is the lower-case form.
  const std::string own = "0B6F5A4E-1C2D-4E3F-8A4B-00000000002A";
  const std::string ownLower = "0b6f5a4e-1c2d-4e3f-8a4b-00000000002a";
  const std::string given = "7d6c0aae-85d9-4f9f-9b1a-da4fc3d1e001";
  fake::FakeApiServer server;
  loadSeedText(
      server.state(),
      QByteArray(
          R"({"kind":"account","id":"u-ada","email":"ada@example.test","password":"pw","username":"ada"})"
          "\n"
          R"({"kind":"account","id":")") +
          QByteArray::fromStdString(own) +
          R"(","email":"bob@example.test","password":"pw","username":"bob"})"
          "\n"
          R"({"kind":"account","id":"u-cy","uuid":")" +
          QByteArray::fromStdString(given) +
          R"(","email":"cy@example.test","password":"pw","username":"cy"})"
          "\n"
          R"({"kind":"friend","a":"u-ada","b":")" +
          QByteArray::fromStdString(ownLower) +
          R"("})"
          "\n"
          R"({"kind":"friend","a":"u-cy","b":")" +
          QByteArray::fromStdString(accountIdOf("u-ada")) + R"("})",
      QStringLiteral("seed"));
  auto& accounts = server.state().extension<fake::FakeAuthAccounts>();
  struct Case {
    const char* email;
    std::string id;
  };
  for (const Case& c : {Case{"ada@example.test", accountIdOf("u-ada")},
                        Case{"bob@example.test", ownLower}, Case{"cy@example.test", given}}) {
    SCOPED_TRACE(c.email);
    const auto account = accounts.account(c.email);
    // Fatal, because the lines after it read through the result.
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user.id(), c.id);
    // QUuid is null when the text doesn't parse, so this checks the form of the id as well.
    const QUuid uuid(QString::fromStdString(account->user.id()));
    EXPECT_FALSE(uuid.isNull());
  }
  // Name-based (version 5) and the same on every run.
  EXPECT_EQ(QUuid(QString::fromStdString(accountIdOf("u-ada"))).version(), QUuid::Sha1);
  EXPECT_EQ(accountIdOf("u-ada"), accountIdOf("u-ada"));
  // Short names are case-sensitive: u-ada and u-Ada give different ids.
  EXPECT_NE(accountIdOf("u-ada"), accountIdOf("u-Ada"));
  // The short names stay known for control commands.
  const auto& aliases = server.state().extension<SeedAliases>();
  EXPECT_EQ(aliases.idOf("u-cy"), given);
  // A name the seed didn't define gives nullopt; no id is made up for it.
  EXPECT_EQ(aliases.idOf("u-none"), std::nullopt);
  auto& people = server.state().extension<fake::FakePeopleStore>();
  // The friend lists are read directly, so the store's mutex is held for both checks.
  std::lock_guard lock(people.mutex);
  // A friend line counts for both accounts. Ada has bob and cy, the second through a line that
  // names her by UUID; bob has ada alone.
  ASSERT_EQ(people.of(accountIdOf("u-ada")).friends.size(), 2u);
  EXPECT_EQ(people.of(ownLower).friends.size(), 1u);
}

TEST(LocalSeed, AMessagePinnedInTheSeedIsOneOfItsChannelsPins) {
  fake::FakeApiServer server;
  loadSeedText(
      server.state(),
      R"({"kind":"account","id":"u-ada","email":"ada@example.test","password":"pw","username":"ada"})"
      "\n"
      R"({"kind":"server","id":"s","name":"S","owner":"u-ada"})"
      "\n"
      R"({"kind":"channel","id":"c","server":"s","name":"c","type":"text"})"
      "\n"
      R"({"kind":"message","id":"m1","channel":"c","author":"u-ada","content":"hi","at":5000,"pinned_by":"u-ada"})"
      "\n"
      R"({"kind":"message","id":"m2","channel":"c","author":"u-ada","content":"not pinned"})",
      QStringLiteral("seed"));
  server.state().extension<fake::FakeChatStore>().with([](fake::FakeChatStore::Data& d) {
    // Two messages but one pin: m2 has no pinned_by. ASSERT_EQ returns from the lambda, so pins[0]
    // is not read from an empty list.
    ASSERT_EQ(d.pins.size(), 1u);
    EXPECT_EQ(d.pins[0].message_id(), "m1");
    EXPECT_EQ(d.pins[0].channel_id(), "c");
    EXPECT_EQ(d.pins[0].pinned_by_user_id(), idOf("u-ada"));
    EXPECT_EQ(d.pins[0].pinned_by_user_name(), "ada");
    // The seed line gives no time for the pin itself; the message's own "at" of 5000 is expected.
    EXPECT_EQ(d.pins[0].pinned_at(), 5000);
    // The pin carries the message's content as well as its id.
    EXPECT_EQ(d.pins[0].message().content(), "hi");
  });
}

}  // namespace
}  // namespace marlune::local::test
