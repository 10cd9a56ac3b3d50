// Start-up of a signed-in user with a large community: the real marlune_app
// started as a process on a profile that holds a stored session and a cache of
// 100 servers × 50 channels, against the local server on loopback, timed from
// the start of the process to the first frame of the home screen; and the
// memory the process holds 5 s after that frame.
//
// The profile is made once, in this process: the real root view signs in with
// the seeded account and waits until every server's channels are cached, then
// goes without signing out (the session stays in the secret store). The home
// screen announces itself on the "marlune.startup" logging category (off unless
// asked for); the frame is Qt's own render-loop timing line after it.
// Run inside scripts/test-session (secret store, D-Bus).
#include "app/router/router_provider.h"
#include "app/startup/startup.h"
#include "core/async/task.h"
#include "core/storage/secure_store.h"
#include "features/auth/state/auth_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/crypto/state/crypto_state.h"
#include "net_test_support.h"
#include "process_start.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>

Q_IMPORT_QML_PLUGIN(MarlunePlugin)

extern char** environ;

namespace {

using namespace marlune;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 100;
constexpr int kChannelsPerServer = 50;
constexpr int kCategoriesPerServer = 5;

// The seed: one account, member of every server; each server with its
// categories and channels (every tenth one a voice channel).
QByteArray communitySeed() {
  QByteArray seed;
  seed +=
      R"({"kind":"account","id":"u-bench","email":"bench@marlune.test","password":"bench-pass","username":"bench","status":"online"})"
      "\n";
  seed +=
      R"({"kind":"account","id":"u-owner","email":"owner@marlune.test","password":"bench-pass","username":"owner","status":"online"})"
      "\n";
  for (int s = 0; s < kServers; ++s) {
    const QByteArray server = "s-" + QByteArray::number(s);
    seed += R"({"kind":"server","id":")" + server + R"(","name":"Server )" + QByteArray::number(s) +
            R"(","owner":"u-owner","members":["u-bench"]})" + "\n";
    for (int k = 0; k < kCategoriesPerServer; ++k) {
      seed += R"({"kind":"category","id":")" + server + "-k" + QByteArray::number(k) +
              R"(","server":")" + server + R"(","name":"Category )" + QByteArray::number(k) +
              R"("})" + "\n";
    }
    for (int c = 0; c < kChannelsPerServer; ++c) {
      const QByteArray category = server + "-k" + QByteArray::number(c % kCategoriesPerServer);
      seed += R"({"kind":"channel","id":")" + server + "-c" + QByteArray::number(c) +
              R"(","server":")" + server + R"(","category":")" + category +
              R"(","name":"channel-)" + QByteArray::number(c) + R"(","type":")" +
              (c % 10 == 9 ? "voice" : "text") + R"("})" + "\n";
    }
  }
  return seed;
}

// The local server, from the seed, on a port of its own.
class LocalServer {
 public:
  explicit LocalServer(const QTemporaryDir& dir) {
    const QString seedPath = dir.filePath(QStringLiteral("seed.jsonl"));
    QFile seed(seedPath);
    if (!seed.open(QIODevice::WriteOnly) || seed.write(communitySeed()) < 0) {
      throw std::runtime_error("cannot write the seed");
    }
    seed.close();
    record_ = dir.filePath(QStringLiteral("calls.jsonl"));
    process_.setProgram(QStringLiteral(MARLUNE_LOCAL_SERVER_PATH));
    process_.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                           seedPath, QStringLiteral("--record"), record_});
    process_.start();
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray log;
    testing::spinUntil(
        [&] {
          log += process_.readAllStandardError();
          return listening.match(QString::fromUtf8(log)).hasMatch() ||
                 process_.state() == QProcess::NotRunning;
        },
        60000);
    const auto match = listening.match(QString::fromUtf8(log));
    if (!match.hasMatch()) {
      throw std::runtime_error("the local server did not start: " + log.toStdString());
    }
    port_ = match.captured(1);
  }
  ~LocalServer() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    process_.waitForFinished(30000);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  QString port() const { return port_; }
  QString roots() const { return record_ + QStringLiteral(".root.pem"); }

 private:
  QProcess process_;
  QString record_;
  QString port_;
};

QQuickItem* visibleItem(QQuickWindow* window, const char* name) {
  QList<QQuickItem*> queue = {window->contentItem()->parentItem() != nullptr
                                  ? window->contentItem()->parentItem()
                                  : window->contentItem()};
  while (!queue.isEmpty()) {
    QQuickItem* next = queue.takeFirst();
    if (next->objectName() == QLatin1String(name) && next->isVisible()) return next;
    queue.append(next->childItems());
  }
  return nullptr;
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Signs in on this process's profile and waits until every server's channels
// are known (so cached); leaves signed in.
void prepareProfile() {
  for (const char* key : {"auth_access_token", "auth_refresh_token", "auth_last_account_id",
                          "auth_trusted_device_token", "crypto_secret_key"}) {
    testing::await(createSecureStorage().remove(QString::fromLatin1(key)));
  }
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Marlune/qml/Main.qml")));
  require(!engine.rootObjects().isEmpty(), "the root view did not load");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  require(window != nullptr, "the root view is not a window");
  window->resize(1280, 800);
  window->show();
  StartupChecks checks = StartupChecks::production();
  checks.trayJob = nullptr;
  checks.notificationsJob = nullptr;
  auto startup = std::make_unique<Startup>(window, checks);
  bool finished = false;
  QObject::connect(startup.get(), &Startup::finished, [&finished] { finished = true; });
  spawn(startup->run());
  require(testing::spinUntil([&] { return finished; }, 60000) && startup->container() != nullptr,
          "start-up did not finish");
  auto& container = *startup->container();
  auto route = [&] { return container.read(routerProvider).location(); };
  require(testing::spinUntil([&] { return route() == QStringLiteral("/login"); }, 60000),
          "no sign-in screen");
  require(testing::spinUntil([&] { return visibleItem(window, "emailField") != nullptr; }, 60000),
          "no e-mail field");
  visibleItem(window, "emailField")->setProperty("text", QStringLiteral("bench@marlune.test"));
  visibleItem(window, "passwordField")->setProperty("text", QStringLiteral("bench-pass"));
  QMetaObject::invokeMethod(visibleItem(window, "passwordField"), "accepted");
  require(
      testing::spinUntil([&] { return visibleItem(window, "dismissButton") != nullptr; }, 60000),
      "no onboarding after sign-in");
  QMetaObject::invokeMethod(visibleItem(window, "dismissButton"), "clicked");
  require(testing::spinUntil([&] { return route() == QStringLiteral("/"); }, 60000),
          "no home after sign-in");
  require(testing::spinUntil(
              [&] {
                return container.read(channelsStateProvider).state().channelsByServer.size() >=
                       kServers;
              },
              300000),
          "not every server's channels were loaded");
  testing::spinUntil(
      [&] {
        const CryptoState& keys = container.read(cryptoStateProvider).state();
        return keys.isReady || keys.hasError() || keys.requiresKeyUnlock;
      },
      60000);
  testing::await(container.read(authStateProvider).flushPendingPersistence());
  // Let the cache writes of the last loads end before the profile is handed on.
  testing::spinUntil([] { return false; }, 2000);
  startup.reset();
  QCoreApplication::processEvents();
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QT_LOGGING_RULES=", 17) == 0) continue;
    out.emplace_back(*e);
  }
  out.emplace_back("QT_QPA_PLATFORM=offscreen");
  out.emplace_back(
      "QT_LOGGING_RULES=qt.scenegraph.time.renderloop.debug=true;marlune.startup.debug=true");
  return out;
}

long residentKib(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

struct StartResult {
  std::chrono::nanoseconds toHomeFrame{};
  long residentKib = -1;
};

// Starts the client, waits for the home screen's first frame (at most 60 s),
// then 5 s more for the memory reading, and ends it.
std::optional<StartResult> startToHome(std::string& failure) {
  const std::string program = MARLUNE_APP;
  marlune::bench::StartedProcess process(program, childEnvironment(), std::string(), failure);
  if (!process.started()) return std::nullopt;
  std::optional<StartResult> result;
  bool homeShown = false;
  std::string seen;
  process.readLinesUntil(
      [&](const std::string& line, Clock::time_point at) {
        if (seen.size() < 6000) seen += line + "\n";
        if (line.find("home screen created") != std::string::npos) homeShown = true;
        if (!homeShown || !marlune::bench::isFrameLine(line)) return false;
        result = StartResult{at - process.startedAt(), -1};
        return true;
      },
      process.startedAt() + std::chrono::seconds(60));
  if (!result) {
    failure = "no home screen frame from " + program + " within 60 s; it wrote:\n" + seen;
    return std::nullopt;
  }
  // Keep reading (so the client never blocks on a full pipe) for 5 s.
  process.readLinesUntil([](const std::string&, Clock::time_point) { return false; },
                         Clock::now() + std::chrono::seconds(5));
  result->residentKib = residentKib(process.pid());
  return result;
}

void BM_HomeWithLargeCache(benchmark::State& state) {
  double residentSum = 0;
  int readings = 0;
  for (auto _ : state) {
    std::string failure;
    const auto result = startToHome(failure);
    if (!result) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(result->toHomeFrame).count());
    if (result->residentKib > 0) {
      residentSum += double(result->residentKib);
      ++readings;
    }
  }
  if (readings > 0) state.counters["rss_mib_5s"] = residentSum / readings / 1024.0;
}
BENCHMARK(BM_HomeWithLargeCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The profile: HOME and the XDG folders below one temporary folder, for this
  // process and the clients it starts.
  QTemporaryDir profile;
  if (!profile.isValid()) return 1;
  for (const char* sub : {"config", "data", "cache", "state"}) {
    QDir(profile.path()).mkpath(QString::fromLatin1(sub));
  }
  qputenv("HOME", profile.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", profile.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_DATA_HOME", profile.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CACHE_HOME", profile.filePath(QStringLiteral("cache")).toUtf8());
  qputenv("XDG_STATE_HOME", profile.filePath(QStringLiteral("state")).toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");

  benchmark::Initialize(&argc, argv);
  QGuiApplication app(argc, argv);
  QTemporaryDir serverDir;
  try {
    LocalServer server(serverDir);
    qputenv("MARLUNE_API_HOST", "127.0.0.1");
    qputenv("MARLUNE_API_PORT", server.port().toUtf8());
    qputenv("MARLUNE_API_TLS_ROOTS", server.roots().toUtf8());
    prepareProfile();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_home_startup: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
