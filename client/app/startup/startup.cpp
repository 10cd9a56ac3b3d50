/*
 * Takes the client from a created window to its root view or to a fatal error screen. run() builds
 * the provider container, connects exit handling, and then needs the crypto library, the database
 * key and the database, in that order; a failure reported by one of them ends the start. Tray,
 * notification and link set-up run beside the database steps, and their failure is only logged.
 * The replaceable steps come in through StartupChecks. The attach and job methods use the
 * container, and most use the exit guard, so both must exist first.
 */
#include "app/startup/startup.h"

#include "app/router/router_provider.h"
#include "core/async/task.h"
#include "core/async/uncaught.h"
#include "core/database/message_database.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/desktop/pending_invite.h"
#include "core/providers/voice/call_view.h"
#include "core/services/api/application_exit.h"
#include "core/services/api/completion.h"
#include "core/services/crypto/crypto_ffi.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_router.h"
#include "core/services/desktop/system_tray_service.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"
#include "features/calls/state/call_providers.h"
#include "features/channels/state/channels_state.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "features/chat/state/chat_state.h"
#include "features/crypto/legacy_backup_migration.h"
#include "features/crypto/state/crypto_state.h"
#include "features/friends/state/friends_providers.h"
#include "features/games/state/game_providers.h"
#include "features/servers/state/servers_providers.h"
#include "features/settings/settings_providers.h"
#include "features/settings/state/update_state.h"
#include "features/voice/state/voice_providers.h"
#include "shared/router/navigator_key.h"
#include "shared/widgets/notification_service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>

#include <stdexcept>

namespace marlune {
namespace {

const QString kStartupTag = QStringLiteral("main");

QString withStack(const QString& prefix, const std::exception_ptr& error) {
  return prefix + errorText(error) + QStringLiteral("\n") + currentStackTrace(2);
}

// The join of the start-up jobs: the first failure, the time limit, or all done.
struct JobsJoin {
  // Jobs that have not yet succeeded. A failed job does not lower it, so after a failure it cannot
  // reach zero and report success.
  int pending = 0;
  // Can be completed more than once, for example by two failing jobs or by a job after the time
  // limit; the join relies on the first result being the one that counts.
  api::Completion<std::optional<QString>> done;  // the failure's text, or nothing
};

// Both parameters are taken by value so that they live in the coroutine's frame: a job may still
// be running after the caller has given up waiting.
QCoro::Task<> runJob(std::shared_ptr<JobsJoin> join, std::function<QCoro::Task<>()> start) {
  try {
    // Started inside the try, so a job that throws before its first suspension is reported like
    // one that fails later.
    auto job = start();
    co_await job;
  } catch (...) {
    join->done.complete(errorText(std::current_exception()));
    co_return;
  }
  // With three jobs the count goes 3, 2, 1, 0, and the last to finish completes the join.
  if (--join->pending == 0) {
    join->done.complete(std::nullopt);
  }
}

}  // namespace

// The text states the limit by hand; a change of kJobsTimeLimitMs needs a change here as well.
StartupJobsTimeout::StartupJobsTimeout()
    : std::runtime_error(
          "TimeoutException after 5 s: the tray, notification and invite-link "
          "set-up did not complete") {}

StartupChecks StartupChecks::production() {
  StartupChecks checks;
  // No value means the library is ready. Otherwise the library's own error is returned, or a text
  // for its status when it recorded none.
  checks.cryptoFailure = [](state::ProviderContainer& container) -> std::optional<QString> {
    const CryptoFFI& ffi = container.read(cryptoFfiProvider);
    if (ffi.status() == CryptoInitStatus::ready) {
      return std::nullopt;
    }
    return ffi.initError().value_or(cryptoInitStatusText(ffi.status()));
  };
  checks.databaseKey = [] { return getOrCreateDatabaseKey(); };
  checks.openDatabase = [](state::ProviderContainer& container, const QString& key) {
    container.read(messageDatabaseProvider).open(key);
  };
  checks.trayJob = [](state::ProviderContainer& container) {
    return container.read(systemTrayServiceProvider).init(container);
  };
  checks.notificationsJob = [](state::ProviderContainer& container) {
    // The callback keeps a reference to the container, so the container has to outlive any
    // notification that can still call it.
    return NativeNotificationService::instance().init([&container](const QString& payload) {
      NotificationRouter::handleWithContainer(payload, container);
    });
  };
  return checks;
}

FatalStartupScreen FatalStartupScreen::nativeLibraries(const QString& details) {
  return {QStringLiteral("Marlune can't load native libraries."),
          QStringLiteral("The audio, video, or crypto runtime is missing or incompatible with "
                         "this system. Reinstall Marlune, or rebuild the native libraries with "
                         "the developers' build script (scripts/build)."),
          details};
}

FatalStartupScreen FatalStartupScreen::secureStorage(const QString& details) {
  return {QStringLiteral("Marlune can't access secure storage."),
          QStringLiteral("The system keychain rejected our request. On macOS this usually means "
                         "the app needs to be re-signed with the keychain-access-groups "
                         "entitlement, or the app must be launched from a signed location (e.g. "
                         "/Applications)."),
          details};
}

FatalStartupScreen FatalStartupScreen::messageCache(const QString& details) {
  return {QStringLiteral("Local message cache is unreadable."),
          QStringLiteral("Try closing any other running copy of Marlune, then reopen. If the "
                         "problem persists, delete the local Marlune data folder (see logs for "
                         "path)."),
          details};
}

// No value means an ordinary start, while malformed pop-out arguments throw and make main exit
// with code 2. For example, multi_window, 7 and {"userId":"u1"} give window id 7, user id "u1", an
// empty username and no screen share.
std::optional<PopoutArguments> PopoutArguments::parse(const QStringList& args) {
  if (args.isEmpty() || args.first() != QLatin1String("multi_window")) {
    return std::nullopt;
  }
  PopoutArguments out;
  bool ok = false;
  // value(1) is an empty string when the argument is missing, which fails to parse, so a missing
  // id ends in the same error as a non-numeric one.
  out.windowId = args.value(1).toLongLong(&ok, 10);
  if (!ok) {
    throw std::invalid_argument("multi_window: the window id is not a number");
  }
  if (args.size() > 2 && !args.at(2).isEmpty()) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(args.at(2).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw std::invalid_argument("multi_window: the third argument is not a JSON object");
    }
    const QJsonObject object = doc.object();
    // Absent keys and values of another type are not errors: they become empty strings, or false
    // for isScreenShare.
    out.userId = object.value(QStringLiteral("userId")).toString();
    out.username = object.value(QStringLiteral("username")).toString();
    out.isScreenShare = object.value(QStringLiteral("isScreenShare")).toBool(false);
  }
  return out;
}

void applyStartVisibility(QWindow* window, bool minimized) {
  // The caller passes the result of a cast, which is null when the root object is not a window.
  if (window == nullptr) {
    return;
  }
  if (minimized) {
    window->setFlag(Qt::Tool, true);  // off the taskbar
    window->hide();
  } else {
    window->show();
    window->requestActivate();
  }
}

void exposeFrameProvidersToQml() {
  exposeAuthProvidersToQml();
  state::exposeToQml(cryptoStateProvider);
  exposeCryptoProvidersToQml();
  state::exposeToQml(routerProvider);
  state::exposeToQml(pendingInviteCodeProvider);
  state::exposeToQml(updateProvider);
  state::exposeToQml(voice::callViewProvider);
  state::exposeToQml(pendingMobileChatOpenProvider);
  exposeServersProvidersToQml();
  exposeFriendsProvidersToQml();
  exposeChannelsProvidersToQml();
  exposeChatProvidersToQml();
  voice::exposeVoiceProvidersToQml();
  calls::exposeCallProvidersToQml();
  exposeSettingsProvidersToQml();
  games::exposeGamesProvidersToQml();
}

Startup::Startup(QQuickWindow* window, StartupChecks checks, QObject* parent)
    : QObject(parent), window_(window), checks_(std::move(checks)) {
  // A null window is accepted: no close event is filtered then, and the two show methods only emit
  // finished().
  if (window_) {
    window_->installEventFilter(this);
  }
}

bool Startup::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window becomes a request to end the session. Until attachSessionServices() has
  // made the guard, a close event takes its normal course.
  if (watched == window_.data() && event->type() == QEvent::Close && guard_) {
    // Ignoring the event keeps the window open while the exit request runs; returning true keeps
    // the event from the window itself.
    event->ignore();
    spawn(guard_->requestExit(0));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void Startup::attachSessionServices() {
  // Made first, because the exit signals, the exit function and the lifecycle handler below all
  // hold its raw pointer.
  guard_ = std::make_unique<api::SessionLifecycleGuard>(*container_);
  api::SessionLifecycleGuard* guard = guard_.get();
  exitSignals_ = std::make_unique<api::ExitSignals>([guard] { return guard->requestExit(0); });
  setApplicationExit([guard](int exitCode) { spawn(guard->requestExit(exitCode)); });
  api::onAppLifecycleStateChanged(
      guard, [guard](api::AppLifecycleState lifecycle) { guard->handleLifecycleState(lifecycle); });

  api::WindowFocusService& focus = container_->read(windowFocusServiceProvider);
  focus.start(window_.data());
  container_->read(connectionRecoveryServiceProvider).attachWindowFocus(&focus);
  container_->read(appVisibleProvider).followWindow(window_.data());
  // No value of these two is used here; the members only hold on to them.
  voiceKicks_ = container_->hold(voice::voiceKickListenerProvider);
  voiceRefresher_ = container_->hold(voice::voiceSessionRefresherProvider);
}

// Needs the guard from attachSessionServices() for the tray's quit action. run() calls it after
// the crypto check, so there is no tray behind the native-library error screen.
void Startup::attachDesktopServices() {
  NotificationRouter::setMainWindow(window_);
  api::SessionLifecycleGuard* guard = guard_.get();
  container_->read(systemTrayServiceProvider).attachWindow(window_, [guard] {
    spawn(guard->requestExit(0));
  });
}

// Not a coroutine itself: the jobs and their time limit start during the call, and the returned
// task only waits for the outcome.
QCoro::Task<> Startup::startDesktopJobs() {
  auto join = std::make_shared<JobsJoin>();
  state::ProviderContainer& container = *container_;
  std::vector<std::function<QCoro::Task<>()>> jobs;
  // An empty check leaves its job out; the deep-link job is added in either case. With the
  // production checks there are three.
  if (checks_.trayJob) {
    jobs.emplace_back([this, &container] { return checks_.trayJob(container); });
  }
  if (checks_.notificationsJob) {
    jobs.emplace_back([this, &container] { return checks_.notificationsJob(container); });
  }
  jobs.emplace_back([this] { return initDeepLinks(); });
  // Set to the full number before any job starts. A job can finish while it is being spawned, and
  // a count built up along the way could reach zero too early.
  join->pending = static_cast<int>(jobs.size());
  Scheduler& scheduler = checks_.scheduler != nullptr ? *checks_.scheduler : Scheduler::system();
  // The limit ends the waiting, not the jobs: a slow one carries on and may still complete later.
  const Scheduler::TimerId limit = scheduler.schedule(kJobsTimeLimitMs, [join] {
    join->done.complete(errorText(std::make_exception_ptr(StartupJobsTimeout())));
  });
  for (auto& job : jobs) {
    spawn(runJob(join, std::move(job)));
  }
  // The jobs run on beside the cache steps; the caller awaits the join.
  return [](std::shared_ptr<JobsJoin> join, Scheduler& scheduler,
            Scheduler::TimerId limit) -> QCoro::Task<> {
    // The coroutine gets what it needs as parameters and not as captures, because the temporary
    // lambda is gone by the time it resumes.
    const std::optional<QString> failure = co_await join->done.wait();
    scheduler.cancel(limit);
    if (failure) {
      log(QStringLiteral("Parallel init group failed (continuing without): ") + *failure,
          kStartupTag, {.level = LogLevels::kWarning});
    }
  }(join, scheduler, limit);
}

// Handles the link the client was started with, then listens for later ones. Links without an
// invite code are dropped.
QCoro::Task<> Startup::initDeepLinks() {
  DeepLinkService& links = container_->read(deepLinkServiceProvider);
  state::ProviderContainer* container = container_.get();
  auto offer = [container](const QUrl& link) {
    if (std::optional<QString> code =
            DeepLinkService::extractInviteCode(link.toString(QUrl::FullyEncoded))) {
      container->read(pendingInviteCodeProvider).set(*code);
    }
  };
  try {
    auto initial = links.getInitialUri();
    if (std::optional<QUrl> link = co_await initial) {
      offer(*link);
    }
  } catch (...) {
    // The start link is optional: a failure to read it is ignored.
  }
  // Reached also when reading the start link failed, so later links still work.
  inviteLinks_ = links.onUriLink().listen(offer);
}

Startup::~Startup() {
  // The exit function holds the guard's raw pointer and must be cleared before the guard is
  // destroyed with the members.
  if (guard_) setApplicationExit({});
  // Clears the global pointer only if it is still this object's container, so that one installed
  // by somebody else stays in place.
  if (state::ProvidersQml::container() == container_.get()) {
    state::ProvidersQml::setContainer(nullptr);
  }
}

QCoro::Task<> Startup::run() {
  exposeFrameProvidersToQml();
  exposeApiProvidersToQml();
  // Toasts find the page they are drawn over through the root navigator.
  NotificationService::setNavigatorKey(&navigatorKey());
  InAppToast::setPresenter([](const QString& icon, const QString& title, const QString& body,
                              std::function<void()> onTap) {
    NotificationService::instance().showNotification(
        icon, title, body, NotificationService::kDefaultDurationMs, std::move(onTap));
  });
  container_ = std::make_unique<state::ProviderContainer>();
  // Pop-out windows are this executable started again.
  container_->read(voice::extraWindowsProvider).program = QCoreApplication::applicationFilePath();
  // RootController subscribes once, to the container it finds at construction, so this has to come
  // before the root view is shown.
  state::ProvidersQml::setContainer(container_.get());
  // Ahead of the crypto check, so that closing the window or an exit signal is handled on the
  // error screens too.
  attachSessionServices();

  if (std::optional<QString> failure = checks_.cryptoFailure(*container_)) {
    log(QStringLiteral("Native crypto library failed to load: ") + *failure, kStartupTag,
        {.level = LogLevels::kError});
    showFatal(FatalStartupScreen::nativeLibraries(*failure));
    co_return;
  }

  attachDesktopServices();
  // Started here and awaited after the database steps, so the two overlap: if the jobs take two
  // seconds and the database one, about one second of waiting is left.
  QCoro::Task<> desktopJobs = startDesktopJobs();

  QString key;
  try {
    auto pending = checks_.databaseKey();
    key = co_await pending;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    log(withStack(QStringLiteral("getOrCreateDatabaseKey failed: "), error), kStartupTag,
        {.level = LogLevels::kError});
    showFatal(FatalStartupScreen::secureStorage(errorText(error)));
    co_return;
  }

  try {
    // Only MessageDatabaseOpenFailed leads to the cache screen; an exception of another type
    // passes out of run().
    checks_.openDatabase(*container_, key);
  } catch (const MessageDatabaseOpenFailed& e) {
    const std::exception_ptr error = std::current_exception();
    log(withStack(QStringLiteral("MessageDatabase.open failed terminally: "), error), kStartupTag,
        {.level = LogLevels::kError});
    showFatal(FatalStartupScreen::messageCache(errorText(e)));
    co_return;
  }

  // Job failures arrive as logged text and not as exceptions, so the start goes on. Waiting here
  // also gives an invite code from the start link time to be set before the root view appears.
  co_await desktopJobs;

  // ----- Session priming -----
  // Stored tokens make the session signed in and loading at once; the
  // server confirms it in the background. Without tokens, or when the token
  // store fails, the root view shows the sign-in route.
  try {
    auto prime = container_->read(authStateProvider).primeOptimisticSession();
    if (co_await prime) {
      // Not awaited, so the root view does not wait for the server's answer.
      spawn(container_->read(authStateProvider).restoreSessionInBackground());
    }
  } catch (...) {
    log(QStringLiteral("primeOptimisticSession failed (continuing to login): ") +
            errorText(std::current_exception()),
        kStartupTag, {.level = LogLevels::kWarning});
  }

  showRoot();
}

void Startup::showFatal(FatalStartupScreen screen) {
  // Set before finished() is emitted: the signal is the same for both outcomes, and this value
  // tells them apart.
  fatal_ = screen;
  if (window_) {
    // The function is found by name at run time, so a new name or parameter list on the QML side
    // is not caught when this file compiles.
    QMetaObject::invokeMethod(window_, "showFatal", Q_ARG(QString, screen.title),
                              Q_ARG(QString, screen.message), Q_ARG(QString, screen.details));
    // A fatal screen must be seen even when the start was minimised: nothing
    // else (no tray yet) would let the user find or quit the process.
    window_->setFlag(Qt::Tool, false);
    window_->show();
    window_->raise();
    window_->requestActivate();
  }
  emit finished();
}

// Leaves the window's visibility alone, so a minimised start stays hidden.
void Startup::showRoot() {
  if (window_) {
    QMetaObject::invokeMethod(window_, "showRoot");
  }
  emit finished();
}

}  // namespace marlune
