#include "features/settings/state/update_state.h"

#include "core/utils/log.h"
#include "features/auth/state/auth_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <stdexcept>

namespace marlune {

UpdateNotifier::UpdateNotifier(Services services, QObject* parent)
    : Notifier(UpdateState{}, parent), services_(std::move(services)) {}

void UpdateNotifier::setAvailable(const QString& version) {
  setState({.updateAvailable = !version.isEmpty(), .version = version});
}

QCoro::Task<> UpdateNotifier::triggerUpdate() {
  co_await services_.flushTokens();
  services_.setTokenPersistence(false);
  try {
    if (!services_.startLauncher()) {
      throw std::runtime_error("Failed to start the launcher");
    }
  } catch (...) {
    services_.setTokenPersistence(true);
    log(QStringLiteral("Update hand-off failed: ") + errorText(std::current_exception()),
        QStringLiteral("Update"), {.level = LogLevels::kWarning});
    throw;
  }
  services_.exitSoon();
}

Answer* UpdateNotifier::startUpdate() {
  return Answer::run(this, [this] { return triggerUpdate(); });
}

const state::Provider<UpdateNotifier> updateProvider(QStringLiteral("update"), [](state::Ref& ref) {
  state::ProviderContainer& container = ref.container();
  return std::make_unique<UpdateNotifier>(UpdateNotifier::Services{
      .flushTokens =
          [&container] { return container.read(authStateProvider).flushPendingPersistence(); },
      .setTokenPersistence =
          [&container](bool on) {
            AuthNotifier& auth = container.read(authStateProvider);
            on ? auth.enableTokenPersistence() : auth.disableTokenPersistence();
          },
      .startLauncher =
          [] {
            // The launcher lives in the parent of the client's directory.
            QDir dir(QCoreApplication::applicationDirPath());
            dir.cdUp();
            return QProcess::startDetached(dir.absoluteFilePath(QStringLiteral("marlune_launcher")),
                                           {}, dir.absolutePath());
          },
      .exitSoon = [] { QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); }); },
  });
});

}  // namespace marlune
