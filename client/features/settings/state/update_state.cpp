/*
 * Assembles the update notifier from callbacks, so that the notifier itself needs no direct access
 * to the network, the sign-in state or the process. The update service compares through two
 * functions given to it, one fetching the release manifest and one reading the installed hash.
 * Callbacks that need other providers look them up at call time through a guarded container
 * pointer.
 */
#include "features/settings/state/update_state.h"

#include "core/async/task.h"
#include "core/providers/api/api_providers.h"
#include "core/providers/scheduler_provider.h"
#include "core/services/api/application_exit.h"
#include "core/services/desktop/in_app_toast.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/desktop/notification_router.h"
#include "core/services/endpoints.h"
#include "features/auth/state/auth_providers.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>

#include <memory>

namespace marlune {

const state::Provider<UpdateNotifier> updateProvider(QStringLiteral("update"), [](state::Ref& ref) {
  // The callbacks can be called after the container is gone; the QPointer is null by then, and
  // each callback using it checks first.
  QPointer<state::ProviderContainer> container(&ref.container());
  // Shared ownership keeps the network manager alive as long as the service's fetch function, and
  // the service as long as the check callback.
  auto network = std::make_shared<QNetworkAccessManager>();
  auto service = std::make_shared<UpdateService>(
      [network] {
        // The roots are read on the first fetch and kept for the rest of the process, so a later
        // change of the file or its path has no effect until a restart.
        static const auto roots =
            UpdateService::trustedRoots(Endpoints::current().releaseTlsRootsPath);
        return UpdateService::fetchManifest(
            *network, UpdateService::manifestUrl(Endpoints::current().releaseUrl), 10000, roots);
      },
      [] { return UpdateService::readInstalledHash(UpdateService::installationDirectory()); });
  UpdateNotifier::Services s;
  s.check = [service]() { return service->checkForUpdate(); };
  s.scheduler = &ref.read(schedulerProvider).get();
  s.firstCheckMs = Endpoints::current().updateFirstCheckMs.value_or(UpdateNotifier::kFirstCheckMs);
  s.now = [] { return QDateTime::currentDateTime(); };
  s.followVisibility = [container](std::function<void(bool)> onChange) {
    // Without a container the subscription is empty and onChange is never called.
    if (!container) return state::Subscription();
    return container->read(appVisibleProvider)
        .listen(
            [onChange = std::move(onChange)](const bool&, const bool& shown) { onChange(shown); });
  };
  s.switches = [container] {
    return container ? container->read(notificationSettingsProvider).state()
                     : NotificationSettings{};
  };
  s.toast = [container](const QString& version) {
    InAppToast::show(QStringLiteral("system_update"), QStringLiteral("Update Available"),
                     updateToastBody(version), [container] {
                       if (container) {
                         NotificationRouter::handleWithContainer(QStringLiteral("update"),
                                                                 *container);
                       }
                     });
  };
  s.desktop = [](const QString& version) {
    // The notification is a task while this callback returns nothing, so it is spawned and its
    // outcome is not reported to the notifier.
    spawn(NativeNotificationService::instance().showUpdateNotification(version));
  };
  s.flushTokens = [container]() -> QCoro::Task<> {
    if (container) co_await container->read(authStateProvider).flushPendingPersistence();
  };
  s.setTokenPersistence = [container](bool on) {
    if (!container) return;
    AuthNotifier& auth = container->read(authStateProvider);
    on ? auth.enableTokenPersistence() : auth.disableTokenPersistence();
  };
  s.startLauncher = [] {
    const QString dir = UpdateService::installationDirectory();
    // A detached process outlives this client, which matters because the client exits for the
    // update. The result is false when the launcher could not be started.
    return QProcess::startDetached(QDir(dir).absoluteFilePath(QStringLiteral("marlune_launcher")),
                                   {}, dir);
  };
  s.exit = [] { requestApplicationExit(0); };
  return std::make_unique<UpdateNotifier>(std::move(s));
});

}  // namespace marlune
