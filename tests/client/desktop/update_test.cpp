// The update check: version.json and the release manifest read by the
// launcher's rules, the fetch over a loopback server and over https against
// the test release server, and the notifier's timers, announcement and
// hand-over on a fake clock.
#include "core/async/task.h"
#include "core/providers/desktop/update_state.h"
#include "core/services/desktop/update_service.h"
#include "file_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace marlune {
namespace {

// Runs `task` to its end on this thread's event loop (at most 20 s).
template <typename T>
T finish(QCoro::Task<T> task) {
  // Empty until the task has delivered its value. T must be default-constructible, since a task
  // that delivers none is answered with T{}.
  std::optional<T> out;
  bool done = false;
  QEventLoop loop;
  auto run = [&]() -> QCoro::Task<> {
    // If `task` throws, the two lines below do not run. The exception stays in `running`, and the
    // call ends after the 20 s bound with a failed check on `done`.
    out = co_await task;
    done = true;
    loop.quit();
  };
  // QCoro tasks start at once, so run() goes as far as its first real suspension here. `run` and
  // `running` are named locals because the coroutine goes on using the lambda's captures while the
  // loop turns.
  auto running = run();
  // A task that never suspends has finished by now, and its quit() came before exec(), where it
  // has no effect. Entering the loop then would wait out the full 20 s for nothing.
  if (!done) {
    // The loop is the timer's receiver, so when the loop is gone first the pending shot goes with
    // it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // A timeout is recorded as a failure of its own. The T{} returned next may equal what the caller
  // expects, such as an empty optional, and would otherwise pass unnoticed.
  EXPECT_TRUE(done);
  return out.value_or(T{});
}

// The overload for tasks without a value. It wraps the task in one that returns true, so the
// waiting and the bound are written once. Capturing `task` by reference holds because the inner
// call finishes before this frame ends.
void finish(QCoro::Task<> task) {
  finish([&]() -> QCoro::Task<bool> {
    co_await task;
    co_return true;
  }());
}

// The hash is in capitals on purpose: cases that install "abcdef" against it show that case does
// not count.
const QByteArray kManifest =
    R"({"version":"2.4.1","url":"https://r.example/p.tar.zst","sha256":"ABCDEF","size":10,"release_notes":"Faster"})";

// Each refused body departs from an acceptable one in the point its label names, so the refusal
// can be put down to that point. The accepted cases show that url and size must be there although
// the expected values do not carry them, and that the hash keeps its case on reading.
TEST(UpdateDocuments, TheManifestIsReadByTheLaunchersRules) {
  struct Case {
    const char* what;
    QByteArray body;
    std::optional<ReleaseManifest> read;
  };
  const Case cases[] = {
      {"a full manifest", kManifest, ReleaseManifest{"2.4.1", "ABCDEF", QStringLiteral("Faster")}},
      {"no release notes", R"({"version":"2.4.1","url":"u","sha256":"ab","size":1})",
       ReleaseManifest{"2.4.1", "ab", std::nullopt}},
      {"sha256 empty", R"({"version":"2","url":"u","sha256":"","size":1})", std::nullopt},
      {"sha256 absent", R"({"version":"2","url":"u","size":1})", std::nullopt},
      {"sha256 not a text", R"({"version":"2","url":"u","sha256":7,"size":1})", std::nullopt},
      // What the launcher would refuse to install is no update.
      {"no version", R"({"url":"u","sha256":"ab","size":1})", std::nullopt},
      {"no url", R"({"version":"2","sha256":"ab","size":1})", std::nullopt},
      {"no size", R"({"version":"2","url":"u","sha256":"ab"})", std::nullopt},
      {"a fractional size", R"({"version":"2","url":"u","sha256":"ab","size":1.5})", std::nullopt},
      {"a key twice", R"({"version":"2","url":"u","sha256":"ab","sha256":"cd","size":1})",
       std::nullopt},
      {"not an object", R"(["version"])", std::nullopt},
      {"not UTF-8",
       QByteArray(R"({"version":"2)") + char(0xff) + R"(","url":"u","sha256":"ab","size":1})",
       std::nullopt},
      {"trailing text", QByteArray(kManifest) + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the whole optional: both sides empty, or both holding equal manifests. Absent
    // release notes must therefore come back as nullopt and not as an empty text.
    EXPECT_EQ(UpdateService::decodeManifest(c.body), c.read);
  }
}

TEST(UpdateDocuments, TheInstalledHashIsReadFromVersionJson) {
  struct Case {
    const char* what;
    std::optional<QByteArray> file;  // none: no version.json
    std::optional<QString> hash;
  };
  // The over-long record is the valid one followed by kDocumentLimitBytes spaces, so its size is
  // the limit plus the record's own length. The JSON would still parse, which leaves the size as
  // the ground for refusing it.
  const Case cases[] = {
      {"no file (a development build)", std::nullopt, std::nullopt},
      {"a record", R"({"version":"2.4.0","channel":"stable","sha256":"abc"})",
       QStringLiteral("abc")},
      {"no hash", R"({"version":"2.4.0","channel":"stable"})", std::nullopt},
      {"an empty hash", R"({"version":"2.4.0","channel":"stable","sha256":""})", std::nullopt},
      {"a hash not a text", R"({"version":"2.4.0","channel":"stable","sha256":1})", std::nullopt},
      {"no channel (refused by the launcher)", R"({"version":"2.4.0","sha256":"abc"})",
       std::nullopt},
      {"not JSON", "sha256=abc", std::nullopt},
      {"a record past the limit (white space the reading rules allow)",
       QByteArray(R"({"version":"2.4.0","channel":"stable","sha256":"abc"})") +
           QByteArray(UpdateService::kDocumentLimitBytes, ' '),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    if (c.file) {
      // The file object lives in this block alone: its destructor closes it and writes out the
      // buffer before readInstalledHash opens the same path.
      QFile f(QDir(dir.path()).filePath(QStringLiteral("version.json")));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*c.file);
    }
    EXPECT_EQ(UpdateService::readInstalledHash(dir.path()), c.hash);
  }
}

// Versions play no part here: the installed side is a bare hash. "abcdef" against the published
// "ABCDEF" is no update, "123456" is one.
TEST(UpdateService, AnUpdateIsAnyDifferenceOfTheHashesIgnoringCase) {
  struct Case {
    const char* what;
    std::optional<QString> installed;
    std::optional<ReleaseManifest> published;
    bool update;
  };
  const ReleaseManifest published{"2.4.1", "ABCDEF", std::nullopt};
  const Case cases[] = {
      {"hashes differ", QStringLiteral("123456"), published, true},
      {"same hash in another case", QStringLiteral("abcdef"), published, false},
      {"no manifest", QStringLiteral("123456"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The service takes its two sources as functions, the manifest fetch and the installed hash,
    // so the decision is tested without network or disk. Both lambdas refer to `c`, which outlives
    // the service within one turn of the loop.
    UpdateService service(
        [&]() -> QCoro::Task<std::optional<ReleaseManifest>> { co_return c.published; },
        [&] { return c.installed; });
    const auto found = finish(service.checkForUpdate());
    EXPECT_EQ(found.has_value(), c.update);
    if (found) {
      EXPECT_EQ(found->version, QStringLiteral("2.4.1"));
    }
  }

  // Without an installed hash the manifest is never fetched.
  int fetches = 0;
  // The fetch would offer a valid manifest if asked, so an empty result here comes from the
  // missing hash. The counter shows that the fetch was skipped and not merely ignored.
  UpdateService dev(
      [&]() -> QCoro::Task<std::optional<ReleaseManifest>> {
        ++fetches;
        co_return published;
      },
      [] { return std::nullopt; });
  EXPECT_FALSE(finish(dev.checkForUpdate()));
  EXPECT_EQ(fetches, 0);
}

// A loopback HTTP server answering each connection with a canned reply, or
// holding it without a word ("stall"), or closing it unanswered ("drop").
class CannedServer {
 public:
  CannedServer() {
    // No port is given, so the system picks a free one and test processes running side by side do
    // not collide. url() reads it back.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so the queue is drained until it
      // returns null. The sockets are children of server_, which also frees a stalled one when the
      // server goes.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          // Counted before the reply is chosen, so dropped and stalled requests count as well.
          ++requests;
          if (reply == "drop") {
            socket->close();
          } else if (reply != "stall") {
            socket->write(reply);
            // Closes after the written bytes have gone out. For an unsized reply this close is
            // what marks the end of the body.
            socket->disconnectFromHost();
          }
        });
      }
    });
  }
  QUrl url() const {
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1/stable/latest-linux.json").arg(server_.serverPort()));
  }
  // A body that ends where the connection does, its length not announced.
  static QByteArray unsized(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n\r\n" + body;
  }
  // Announces the body's length in the head, so a client can tell that a document is too long
  // before it reads the body. unsized() covers the case where that shows only while reading.
  static QByteArray response(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  // Set before the fetch. "drop" and "stall" choose a behaviour; anything else is sent as raw
  // bytes, so it must hold the status line and headers too.
  QByteArray reply;
  int requests = 0;

 private:
  QTcpServer server_;
};

TEST(UpdateService, TheFetchTakesOnlyA200WithAManifestInTime) {
  struct Case {
    const char* what;
    QByteArray reply;
    bool read;
  };
  // The 404 carries the good manifest, so the status alone refuses it. At the limit, the padding
  // is kDocumentLimitBytes less the manifest's size, which makes the body exactly the limit and
  // still accepted. The two longer ones are over it by the manifest's own size.
  const Case cases[] = {
      {"200 with a manifest", CannedServer::response(200, kManifest), true},
      {"404", CannedServer::response(404, kManifest), false},
      {"204", CannedServer::response(204, ""), false},
      {"200 with a bad manifest", CannedServer::response(200, "{}"), false},
      {"a dropped connection", "drop", false},
      {"no response head in time", "stall", false},
      // Past the limit, with the white space the reading rules allow after the object.
      {"a longer manifest announced",
       CannedServer::response(200, kManifest + QByteArray(UpdateService::kDocumentLimitBytes, ' ')),
       false},
      {"a longer manifest unannounced",
       CannedServer::unsized(200, kManifest + QByteArray(UpdateService::kDocumentLimitBytes, ' ')),
       false},
      {"a manifest just within the limit unannounced",
       CannedServer::unsized(
           200, kManifest + QByteArray(UpdateService::kDocumentLimitBytes - kManifest.size(), ' ')),
       true},
  };
  // One manager serves all cases. Each case has its own server and announces the close of its
  // connection, so no case depends on a connection left by the one before.
  QNetworkAccessManager network;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server;
    server.reply = c.reply;
    // Only the stalled case waits out its (short) bound; the others answer at once.
    const int bound = c.reply == "stall" ? 300 : 10000;
    // Both bounds are below the 20 s of finish(), so a fetch that keeps its bound ends by itself
    // and a hanging one shows up as a failure there.
    const auto manifest = finish(UpdateService::fetchManifest(network, server.url(), bound));
    EXPECT_EQ(manifest.has_value(), c.read);
    EXPECT_GE(server.requests, 1);  // a dropped connection is tried once more
  }
  // A URL that is not HTTP gives no manifest either. The call leaves out the bound and so runs
  // with the default one.
  EXPECT_FALSE(finish(UpdateService::fetchManifest(network, QUrl("file:///etc/hostname"))));
}

// The notifier on a fake clock with recording services.
class UpdateNotifierTest : public ::testing::Test {
 protected:
  // Builds the notifier under test. The services read the fixture's fields when they are called,
  // so a test may change `published`, `switches` or the failure flags after make().
  UpdateNotifier& make(int firstCheckMs = UpdateNotifier::kFirstCheckMs) {
    UpdateNotifier::Services s;
    s.firstCheckMs = firstCheckMs;
    s.check = [this]() -> QCoro::Task<std::optional<UpdateInfo>> {
      // Counts checks started, whatever they find, and whether the answer comes from `published`
      // or from realCheck.
      ++checks;
      if (realCheck) {
        co_return co_await realCheck();
      }
      co_return published;
    };
    // Passed by address. Assigning a new FakeScheduler to the member resets the clock at the same
    // address, which the tests do while no notifier exists.
    s.scheduler = &scheduler;
    // This time never moves, so the periods and ages the tests measure come from the scheduler
    // alone.
    s.now = [] { return QDateTime(QDate(2026, 12, 16), QTime(10, 0)); };
    // Keeps the notifier's callback for the test to call as the window system would. When the
    // subscription ends it empties `visibility`, which is how a test sees that the notifier has
    // let go.
    s.followVisibility = [this](std::function<void(bool)> onChange) {
      visibility = std::move(onChange);
      return state::Subscription([this] { visibility = nullptr; });
    };
    s.switches = [this] { return switches; };
    s.toast = [this](const QString& v) { steps << "toast " + v; };
    s.desktop = [this](const QString& v) { steps << "desktop " + v; };
    s.flushTokens = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("flush");
      // Thrown after the step is recorded, so a failing flush still shows as "flush" in the list.
      if (flushFails) throw std::runtime_error("keychain locked");
      co_return;
    };
    s.setTokenPersistence = [this](bool on) {
      steps << (on ? QStringLiteral("persist on") : QStringLiteral("persist off"));
    };
    s.startLauncher = [this] {
      steps << QStringLiteral("launch");
      return launcherStarts;
    };
    s.exit = [this] { steps << QStringLiteral("exit"); };
    notifier = std::make_unique<UpdateNotifier>(std::move(s));
    return *notifier;
  }
  void settle() { QCoreApplication::processEvents(); }

  FakeScheduler scheduler;
  std::optional<UpdateInfo> published;
  NotificationSettings switches;
  std::function<void(bool)> visibility;
  // The calls to the recording services in the order they came. Tests compare the whole list, so a
  // step too many or out of order fails too.
  QStringList steps;
  bool flushFails = false;
  bool launcherStarts = true;
  int checks = 0;
  // When set, the check the notifier runs instead of `published`.
  std::function<QCoro::Task<std::optional<UpdateInfo>>()> realCheck;
  // Declared last and so destroyed first: on its way out it still uses the scheduler and empties
  // `visibility`.
  std::unique_ptr<UpdateNotifier> notifier;
};

TEST_F(UpdateNotifierTest, TheFirstCheckComesAfterAMinuteThenEveryHalfHour) {
  make();
  scheduler.advance(UpdateNotifier::kFirstCheckMs - 1);
  EXPECT_EQ(checks, 0);
  scheduler.advance(1);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(notifier->state().lastChecked.has_value());
  // The period counts from the start and not from the first check. With the first check at 1
  // minute, the second falls at 30 minutes, 29 later, and the third at 60.
  scheduler.advance(UpdateNotifier::kPeriodMs - UpdateNotifier::kFirstCheckMs);
  EXPECT_EQ(checks, 2);
  scheduler.advance(UpdateNotifier::kPeriodMs);
  EXPECT_EQ(checks, 3);

  // Disposed: no timer is left.
  notifier.reset();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_FALSE(visibility);
}

TEST_F(UpdateNotifierTest, AShortenedFirstCheckKeepsTheHalfHourPeriod) {
  make(2000);
  scheduler.advance(1999);
  EXPECT_EQ(checks, 0);
  scheduler.advance(1);
  EXPECT_EQ(checks, 1);
  // 2000 ms have passed, so this stops 1 ms short of a full period since the start. The next
  // millisecond brings the second check, although the first came early.
  scheduler.advance(UpdateNotifier::kPeriodMs - 2001);
  EXPECT_EQ(checks, 1);
  scheduler.advance(1);
  EXPECT_EQ(checks, 2);
}

TEST_F(UpdateNotifierTest, ResumingChecksOnlyWhenTheLastCheckIsHalfAnHourOld) {
  struct Case {
    const char* what;
    std::int64_t resumeAtMs;
    int checksAfterResume;
  };
  // Times run from the start, with the first check due at 1 minute. Resuming at 30 s checks at
  // once because none has been made. At 11 minutes the last check is 10 old and nothing happens;
  // at 32 it is 31 old, and a second one runs.
  const Case cases[] = {
      {"before the first check", 30 * 1000, 1},
      {"10 minutes after a check", UpdateNotifier::kFirstCheckMs + 10 * 60 * 1000, 1},
      {"31 minutes after a check", UpdateNotifier::kFirstCheckMs + 31 * 60 * 1000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scheduler = FakeScheduler();
    checks = 0;
    make();
    // Stops the test here if the constructor has not subscribed, as calling an empty std::function
    // throws.
    ASSERT_TRUE(visibility);
    visibility(false);  // hidden at once: only the first check stays due
    scheduler.advance(c.resumeAtMs);
    visibility(true);
    EXPECT_EQ(checks, c.checksAfterResume);
    // Ended before the next make(). Assigning over a live notifier would build the new one first
    // and then destroy the old, whose ending subscription would empty the callback the new one had
    // just set.
    notifier.reset();
  }

  // Hidden, the periodic check waits; shown again, a new period starts.
  scheduler = FakeScheduler();
  checks = 0;
  make();
  scheduler.advance(UpdateNotifier::kFirstCheckMs);
  visibility(false);
  // The periodic checks due at 30 and 60 minutes fall in this hidden hour and do not run; the
  // count stays at 1 until the client is shown at 61 minutes.
  scheduler.advance(2 * UpdateNotifier::kPeriodMs);
  EXPECT_EQ(checks, 1);
  visibility(true);
  EXPECT_EQ(checks, 2);
  scheduler.advance(UpdateNotifier::kPeriodMs);
  EXPECT_EQ(checks, 3);
}

TEST_F(UpdateNotifierTest, ANewUpdateIsAnnouncedOnceAndStaysWhenALaterCheckFindsNone) {
  make();
  published = UpdateInfo{QStringLiteral("2.4.1"), QStringLiteral("Faster")};
  finish(notifier->checkNow());
  EXPECT_TRUE(notifier->state().updateAvailable);
  EXPECT_EQ(notifier->state().versionText(), QStringLiteral("2.4.1"));
  EXPECT_EQ(steps, (QStringList{"toast 2.4.1", "desktop 2.4.1"}));

  // A check that finds nothing must not take back an update already found: the state keeps it, and
  // the same version found again stays quiet even with other release notes.
  published.reset();
  finish(notifier->checkNow());
  EXPECT_TRUE(notifier->state().updateAvailable);
  published = UpdateInfo{QStringLiteral("2.4.1"), std::nullopt};
  finish(notifier->checkNow());
  EXPECT_EQ(steps.size(), 2);  // no second announcement
  EXPECT_EQ(updateToastBody(QStringLiteral("2.4.1")),
            QStringLiteral("Version 2.4.1 is ready. Click your avatar to update."));
}

TEST_F(UpdateNotifierTest, TheSwitchesGateTheAnnouncementNotTheState) {
  struct Case {
    const char* what;
    NotificationSettings switches;
  };
  // Each case turns one switch away from the defaults, under which the test above sees both
  // announcements. Any one of the three must silence toast and desktop notice alike.
  NotificationSettings off;
  off.updateNotifications = false;
  NotificationSettings none;
  none.enableNotifications = false;
  NotificationSettings dnd;
  dnd.dndMode = true;
  for (const Case& c : {Case{"update notifications off", off}, Case{"notifications off", none},
                        Case{"do not disturb", dnd}}) {
    SCOPED_TRACE(c.what);
    steps.clear();
    switches = c.switches;
    // A new notifier for each case, so that updateAvailable can be true only through this case's
    // own check.
    make();
    published = UpdateInfo{QStringLiteral("3.0.0"), std::nullopt};
    finish(notifier->checkNow());
    EXPECT_TRUE(notifier->state().updateAvailable);
    EXPECT_TRUE(steps.isEmpty());
  }
}

TEST_F(UpdateNotifierTest, TheHandOverStepsAndItsFailures) {
  struct Case {
    const char* what;
    bool launcherStarts;
    bool flushFails;
    QStringList steps;
  };
  // The order is the point. Pending token writes finish first, then persistence goes off, and then
  // the launcher starts. A failed flush ends the hand-over before the launcher, and both failures
  // finish with persistence on, so the running client goes on storing its tokens.
  const Case cases[] = {
      {"the launcher starts; the client ends 200 ms later",
       true,
       false,
       {"flush", "persist off", "launch", "exit"}},
      {"the launcher does not start: persistence is back on",
       false,
       false,
       {"flush", "persist off", "launch", "persist on"}},
      {"pending token writes fail: nothing is started", true, true, {"flush", "persist on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.clear();
    launcherStarts = c.launcherStarts;
    flushFails = c.flushFails;
    scheduler = FakeScheduler();
    make();
    // Returns normally even when the flush throws: triggerUpdate deals with the exception itself,
    // or finish() would fail on its bound.
    finish(notifier->triggerUpdate());
    if (c.launcherStarts && !c.flushFails) {
      // A started launcher does not end the client at once. The exit is a timer on the scheduler,
      // checked 1 ms before its delay is over and again when it is.
      EXPECT_FALSE(steps.contains(QStringLiteral("exit")));
      scheduler.advance(UpdateNotifier::kExitDelayMs - 1);
      EXPECT_FALSE(steps.contains(QStringLiteral("exit")));
      scheduler.advance(1);
    }
    EXPECT_EQ(steps, c.steps);
    notifier.reset();
  }
}

// The check over https against the test release server, whose CA is trusted
// the way MARLUNE_RELEASE_TLS_ROOTS has it, with version.json in a
// temporary installation directory.
class HttpsUpdateCheck : public UpdateNotifierTest {
 protected:
  void SetUp() override {
    // Sends the notifier's checks through the real service, so make() in this fixture covers the
    // path from the timer side down to the TLS connection.
    realCheck = [this] { return service().checkForUpdate(); };
  }
  // Made on first use and kept for the test. Its lambdas read `roots` and the installation
  // directory at each call, so a test can change them between checks without a new service.
  UpdateService& service() {
    if (!service_) {
      service_ = std::make_unique<UpdateService>(
          [this] {
            return UpdateService::fetchManifest(
                network, UpdateService::manifestUrl(release.url(QString())), 10000, roots);
          },
          [this] { return UpdateService::readInstalledHash(install.path()); });
    }
    return *service_;
  }
  // Replaces version.json; none leaves the directory without one. The file is closed at the end of
  // the inner block, before a check reads it.
  void installed(const std::optional<QByteArray>& record) {
    const QString path = QDir(install.path()).filePath(QStringLiteral("version.json"));
    QFile::remove(path);
    if (record) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(*record);
    }
  }
  // Puts the manifest on the release server, or takes it away so that the next request gets a 404.
  void publish(const std::optional<QByteArray>& manifest) {
    const QString name = QStringLiteral("stable/latest-linux.json");
    manifest ? release.put(name, *manifest) : release.remove(name);
  }
  // The argument is raw JSON, quotes included: R"("123456")" gives a text, while "12" gives a
  // number, which is no valid hash.
  static QByteArray record(const char* hashJson) {
    return QByteArray(R"({"version":"2.4.0","channel":"stable","sha256":)") + hashJson + "}";
  }
  int manifestRequests() const {
    return static_cast<int>(release.requests().count(QStringLiteral("/stable/latest-linux.json")));
  }

  testing::FileServer release{testing::FileServer::Https};
  // Must stay below `release`, whose rootsPath() it reads during construction. An empty optional
  // means the system's roots; an empty list means that nothing is trusted.
  std::optional<QList<QSslCertificate>> roots = UpdateService::trustedRoots(release.rootsPath());
  QTemporaryDir install;
  QNetworkAccessManager network;

 private:
  std::unique_ptr<UpdateService> service_;
};

TEST_F(HttpsUpdateCheck, WithoutAnInstalledRecordNothingIsAsked) {
  publish(kManifest);
  for (const std::optional<QByteArray>& r :
       {std::optional<QByteArray>(), std::optional(record(R"("")")), std::optional(record("12")),
        std::optional(QByteArray("sha256=ABCDEF"))}) {
    installed(r);
    EXPECT_FALSE(finish(service().checkForUpdate()));
  }
  EXPECT_EQ(manifestRequests(), 0);
  // Stronger than the count above: no other path was asked for either.
  EXPECT_TRUE(release.requests().isEmpty());
}

TEST_F(HttpsUpdateCheck, OnlyAnotherHashInAManifestTheLauncherTakesIsAnUpdate) {
  struct Case {
    const char* what;
    QByteArray installedHash;
    std::optional<QByteArray> manifest;  // none: 404
    bool update;
  };
  const Case cases[] = {
      {"another hash", R"("123456")", kManifest, true},
      {"the same hash in lower case", R"("abcdef")", kManifest, false},
      {"the same hash", R"("ABCDEF")", kManifest, false},
      {"no manifest (404)", R"("123456")", std::nullopt, false},
      {"no version", R"("123456")", R"({"url":"https://r.example/p","sha256":"ABCDEF","size":10})",
       false},
      {"no url", R"("123456")", R"({"version":"2.4.1","sha256":"ABCDEF","size":10})", false},
      {"no size", R"("123456")",
       R"({"version":"2.4.1","url":"https://r.example/p","sha256":"ABCDEF"})", false},
      {"a key twice", R"("123456")",
       R"({"version":"2.4.1","version":"2.4.2","url":"https://r.example/p","sha256":"ABCDEF","size":10})",
       false},
      {"a fractional size", R"("123456")",
       R"({"version":"2.4.1","url":"https://r.example/p","sha256":"ABCDEF","size":10.5})", false},
      {"an empty hash", R"("123456")",
       R"({"version":"2.4.1","url":"https://r.example/p","sha256":"","size":10})", false},
      {"not UTF-8", R"("123456")",
       "{\"version\":\"2.4.\xff\",\"url\":\"https://r.example/"
       "p\",\"sha256\":\"ABCDEF\",\"size\":10}",
       false},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installed(record(c.installedHash.constData()));
    publish(c.manifest);
    const auto found = finish(service().checkForUpdate());
    EXPECT_EQ(found.has_value(), c.update);
    if (found) {
      EXPECT_EQ(found->version, QStringLiteral("2.4.1"));
      EXPECT_EQ(found->releaseNotes, QStringLiteral("Faster"));
    }
    // Each case costs exactly one request, the 404 and the refused manifests included, so a bad
    // answer is not asked for again within a check.
    EXPECT_EQ(manifestRequests(), ++requests);
  }
}

TEST_F(HttpsUpdateCheck, AServerOutsideTheTrustedRootsIsNoUpdate) {
  installed(record(R"("123456")"));
  publish(kManifest);
  roots = QList<QSslCertificate>();  // a roots file that held none: nothing is trusted
  EXPECT_FALSE(finish(service().checkForUpdate()));
  roots = std::nullopt;  // the system's roots do not hold the test CA
  EXPECT_FALSE(finish(service().checkForUpdate()));
  // The TLS handshake fails before a request is sent, so the server has logged none.
  EXPECT_EQ(manifestRequests(), 0);
  // Trusted, on fresh connections (the roots of a process never change).
  network.clearConnectionCache();
  network.clearAccessCache();
  roots = UpdateService::trustedRoots(release.rootsPath());
  // The same record, manifest and service now give an update, which shows that the two refusals
  // came from the roots.
  EXPECT_TRUE(finish(service().checkForUpdate()));
}

TEST_F(HttpsUpdateCheck, TheBannerStaysWhenALaterCheckFindsNoneAndTheSwitchGatesTheNotice) {
  installed(record(R"("123456")"));
  publish(kManifest);
  make();
  finish(notifier->checkNow());
  EXPECT_TRUE(notifier->state().updateAvailable);
  EXPECT_EQ(steps, (QStringList{"toast 2.4.1", "desktop 2.4.1"}));
  publish(std::nullopt);
  finish(notifier->checkNow());
  EXPECT_TRUE(notifier->state().updateAvailable);
  EXPECT_EQ(notifier->state().versionText(), QStringLiteral("2.4.1"));
  EXPECT_EQ(steps.size(), 2);  // no new toast
  // Both checks reached the server, so the second one did look and found the manifest gone.
  EXPECT_EQ(manifestRequests(), 2);

  // The update switch off: the state knows, nothing is shown.
  steps.clear();
  switches.updateNotifications = false;
  publish(kManifest);
  // A new notifier is needed here: the old one has already announced 2.4.1 and would stay silent
  // with the switch on as well, and its state already says that an update is available.
  make();
  finish(notifier->checkNow());
  EXPECT_TRUE(notifier->state().updateAvailable);
  EXPECT_TRUE(steps.isEmpty());
}

}  // namespace
}  // namespace marlune
