/*
 * Wires game detection together as providers: sources, database, service and the list of detected
 * games. loadGameDatabase reads the overrides, then parses the packaged list on a worker thread,
 * and its result is what the service provider builds a GameDetectionService from.
 * detectedGamesProvider subscribes to the service it finds and forwards each list into its sink.
 * The sources are read through gameSourcesProvider, so replacing that one changes where the asset,
 * processes, windows and time come from.
 */
#include "features/games/state/game_providers.h"

#include "core/async/uncaught.h"
#include "core/async/worker.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/voice/video_ffi.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/games/data/user_game_overrides.h"
#include "features/games/state/rich_presence_sync.h"

#include <QFile>
#include <QThreadPool>

#include <stdexcept>

namespace marlune::games {

namespace {

// Reads the packaged list and builds the database, off the UI thread.
GameDatabase buildFrom(const QString& assetPath, const QList<GameEntry>& overrides) {
  QFile file(assetPath);
  // Opening can fail without an exception, so the failure is thrown here and reaches the catch in
  // loadGameDatabase through the awaited task.
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + assetPath.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  return GameDatabase::build(file.readAll(), overrides);
}

// The path is taken by value because the coroutine outlives the call that starts it, while the
// store is used only before the first suspension.
QCoro::Task<GameDatabase> loadGameDatabase(const SettingsStore& store, QString assetPath) {
  try {
    // The overrides are read before the hop to the worker, so the settings store is not touched
    // from the pool thread. An unreadable settings file throws here, and then the packaged list is
    // not loaded either.
    const QList<GameEntry> overrides = UserGameOverrides::load(store);
    auto build = onWorker<GameDatabase>(*QThreadPool::globalInstance(), [assetPath, overrides] {
      return buildFrom(assetPath, overrides);
    });
    // Awaiting inside the try brings errors from the worker, such as an invalid game object, into
    // the catch below.
    co_return co_await build;
  } catch (const std::exception& e) {
    // The console only: the copy of debug prints into the log file never sees it.
    writeDeveloperLog(QStringLiteral("failed to load games database: ") + errorText(e),
                      QStringLiteral("GameDatabase"), LogLevels::kDefault, errorText(e),
                      currentStackTrace());
  }
  // The failure ends as a value rather than an error, so the service provider still sees
  // hasValue() and builds a service, one whose lookup matches nothing.
  co_return GameDatabase();
}

}  // namespace

GameSources::GameSources()
    : assetPath(QStringLiteral(":/assets/games/games_db.json")),
      listProcesses([] { return voice::getVideoFFI().listProcesses(); }),
      listWindows([] { return voice::getVideoFFI().listWindows(); }),
      clock([] { return QDateTime::currentDateTime(); }) {}

const state::Provider<GameSources> gameSourcesProvider(QStringLiteral("gameSources"),
                                                       [](state::Ref&) {
                                                         return std::make_unique<GameSources>();
                                                       });

const state::Provider<state::AsyncNotifier<GameDatabase>> gameDatabaseProvider =
    state::futureProvider<GameDatabase>(QStringLiteral("gameDatabase"), [](state::Ref& ref) {
      return loadGameDatabase(ref.read(settingsStoreProvider),
                              ref.read(gameSourcesProvider).assetPath);
    });

const state::Provider<GameDetectionServiceSlot> gameDetectionServiceProvider(
    QStringLiteral("gameDetectionService"), [](state::Ref& ref) {
      const auto& database = ref.watch(gameDatabaseProvider).state();
      // While there is no database value the slot is empty, so readers must test service() for
      // null.
      if (!database.hasValue()) {
        return std::make_unique<GameDetectionServiceSlot>();
      }
      const GameSources& sources = ref.read(gameSourcesProvider);
      GameDetectionService::Services services;
      services.listProcesses = sources.listProcesses;
      services.listWindows = sources.listWindows;
      services.clock = sources.clock;
      // The service keeps this plain pointer and uses it when it cancels its timer on destruction,
      // so the scheduler has to outlive it. The poll interval is not set here and stays at 5000
      // ms.
      services.scheduler = &ref.read(schedulerProvider).get();
      return std::make_unique<GameDetectionServiceSlot>(
          std::make_unique<GameDetectionService>(database.value(), std::move(services)));
    });

const state::Provider<state::AsyncNotifier<DetectedGames>> detectedGamesProvider =
    state::streamProvider<DetectedGames>(
        QStringLiteral("detectedGames"),
        [](state::Ref& ref, state::StreamSink<DetectedGames> sink) {
          GameDetectionService* service = ref.read(gameDetectionServiceProvider).service();
          if (service == nullptr) {
            return;
          }
          auto subscription = std::make_shared<state::Subscription>(
              service->subscribe([sink](const DetectedGames& games) { sink.add(games); }));
          // The dispose callback shares ownership of the subscription and resets it, which lowers
          // the service's subscriber count and lets polling stop once nobody else listens.
          ref.onDispose([subscription] { subscription->reset(); });
        });

const DetectedGames& detectedGamesOrEmpty(const state::AsyncValue<DetectedGames>& value) {
  // The empty list is static because a reference is returned. In the other case the reference
  // leads into `value`, which the caller must keep alive.
  static const DetectedGames empty;
  return value.hasValue() ? value.value() : empty;
}

void exposeGamesProvidersToQml() {
  state::exposeToQml(richPresenceSyncProvider);
  state::exposeToQml(detectedGamesProvider);
}

}  // namespace marlune::games
