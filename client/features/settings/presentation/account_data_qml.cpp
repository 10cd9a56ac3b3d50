/*
 * Backs the account data cards with coroutines that talk to the container's sign-in state. An
 * export goes from request() to poll(), which fills the status and size the card's label, caption
 * and enabled state are computed from. download() then holds the bytes in held_ until saveExport()
 * or keepExport() lets them go, so one of the two has to follow each successful download.
 * Nominations run beside this with their own busy flag. The awaits go through tasks_, and each
 * flag change is followed by changed(), which the QML properties depend on.
 */
#include "features/settings/presentation/account_data_qml.h"

#include "core/async/scheduler_delay.h"
#include "core/async/task.h"
#include "core/providers/scheduler_provider.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "core/utils/log.h"
#include "features/auth/state/auth_notifier.h"
#include "features/settings/account_data_rules.h"
#include "features/settings/nomination_status.h"
#include "shared/widgets/frame_ui.h"

#include <QDate>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace marlune {

AccountDataModel::AccountDataModel(QObject* parent)
    : QObject(parent), container_(state::ProvidersQml::container()) {}

AccountDataModel::~AccountDataModel() {
  // Ends the scope that the awaits below are guarded by, so that polling does not go on after the
  // panel.
  tasks_.close();
}

AuthNotifier* AccountDataModel::notifier() const {
  if (!container_) {
    return nullptr;
  }
  // By name, as views read it, so that a test's own sign-in state is the one used.
  try {
    // A value of another type casts to null, so callers treat it the same as a missing sign-in
    // state.
    return qobject_cast<AuthNotifier*>(
        container_->readByName(QStringLiteral("authState"), QVariant()));
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to read the sign-in state"), QStringLiteral("Settings"),
        {.error = errorText(e), .level = LogLevels::kError});
    return nullptr;
  }
}

Scheduler& AccountDataModel::scheduler() const {
  // The system scheduler stands in when the container is gone; with a container, the provider
  // decides which clock the polling waits on.
  return container_ ? container_->read(schedulerProvider).get() : Scheduler::system();
}

QString AccountDataModel::exportLabel() const {
  return exportCardRow(downloading_, requesting_, status_, fileSize_).label;
}

bool AccountDataModel::exportEnabled() const {
  return exportCardRow(downloading_, requesting_, status_, fileSize_).enabled;
}

QString AccountDataModel::exportCaption() const {
  return exportCardRow(downloading_, requesting_, status_, fileSize_).caption;
}

bool AccountDataModel::exportReady() const {
  return status_ == QLatin1String("ready");
}

void AccountDataModel::requestExport() {
  // polling_ is checked as well as requesting_, because requesting_ follows the server's status
  // during polling while polling_ stays true until poll() returns.
  if (requesting_ || downloading_ || polling_ || notifier() == nullptr) {
    return;
  }
  spawn(request());
}

QCoro::Task<> AccountDataModel::request() {
  requesting_ = true;
  emit changed();
  auto ask = notifier()->requestDataExport();
  const std::optional<QString> id = co_await tasks_.guard(ask);
  // No id means that the request failed: the card is released before the snack, and exportId_
  // keeps its earlier value.
  if (!id) {
    requesting_ = false;
    emit changed();
    SnackBarHost::instance()->showComposedError(
        QStringLiteral("Failed to request export. Please try again."));
    co_return;
  }
  exportId_ = *id;
  polling_ = true;
  emit changed();
  co_await poll(*id);
  polling_ = false;
  emit changed();
}

// The id is taken by value because the coroutine uses it again after each wait, when a caller's
// reference might be gone.
QCoro::Task<> AccountDataModel::poll(QString exportId) {
  // The wait comes before the fetch, so the first status is read 3 s after the request; 120 tries
  // of 3000 ms make 360 s of waiting, plus the time of the fetches.
  for (int attempt = 0; attempt < kExportPolls; ++attempt) {
    SchedulerDelay wait{scheduler(), kExportPollMs};
    co_await tasks_.guard(wait);
    // Looked up again on each try, since the container may have gone during the wait.
    AuthNotifier* auth = notifier();
    if (auth == nullptr) {
      co_return;
    }
    auto fetch = auth->getExportStatus(exportId);
    const std::optional<models::ExportStatus> status = co_await tasks_.guard(fetch);
    if (!status) {
      continue;  // a try used up
    }
    status_ = status->status;
    fileSize_ = status->fileSize;
    requesting_ = exportStatusInProgress(status->status);
    emit changed();
    if (exportStatusFinal(status->status)) {
      if (status->isFailed()) {
        SnackBarHost::instance()->showComposedError(
            QStringLiteral("Export failed. Please try again later."));
      }
      co_return;
    }
  }
  // Out of tries: the card keeps the last status received.
}

Answer* AccountDataModel::downloadExport() {
  return Answer::run(
      this, [this] { return download(); }, [](const bool& held) { return QVariant(held); });
}

QCoro::Task<bool> AccountDataModel::download() {
  AuthNotifier* auth = notifier();
  // These refusals answer false without a snack, unlike a failed fetch.
  if (exportId_.isEmpty() || downloading_ || auth == nullptr) {
    co_return false;
  }
  downloading_ = true;
  emit changed();
  auto fetch = auth->downloadExport(exportId_);
  std::optional<QByteArray> bytes = co_await tasks_.guard(fetch);
  if (!bytes) {
    endDownload();
    SnackBarHost::instance()->showComposedError(QStringLiteral("Failed to download export."));
    co_return false;
  }
  // downloading_ stays true from here on: the download counts as running until the save dialog is
  // settled, and a second downloadExport() answers false meanwhile.
  held_ = std::move(*bytes);
  co_return true;
}

void AccountDataModel::saveExport(const QUrl& file) {
  if (!held_) {
    return;
  }
  const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
  QSaveFile out(path);
  // commit() comes last and only after a full write, because QSaveFile replaces the target at that
  // point; a failed open or a short write leaves an existing file as it was.
  const bool saved =
      out.open(QIODevice::WriteOnly) && out.write(*held_) == held_->size() && out.commit();
  const QString error = out.errorString();
  // Drops the held bytes whether or not the save worked, so it has to come after the write that
  // reads them.
  endDownload();
  if (saved) {
    showSuccessSnack(QStringLiteral("Export saved successfully."));
  } else {
    log(QStringLiteral("Failed to save the data export"), QStringLiteral("Settings"),
        {.error = error, .level = LogLevels::kError});
    showErrorSnack(error);
  }
}

void AccountDataModel::keepExport() {
  endDownload();
}

void AccountDataModel::endDownload() {
  held_.reset();
  // With no download running nothing is emitted, so a stray keepExport() causes no update.
  if (downloading_) {
    downloading_ = false;
    emit changed();
  }
}

QString AccountDataModel::exportFileName() {
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // date.
  return marlune::exportFileName(QDate::currentDate());
}

QUrl AccountDataModel::exportFileUrl() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) {
    folder = QDir::homePath();
  }
  return QUrl::fromLocalFile(QDir(folder).filePath(exportFileName()));
}

QString AccountDataModel::remainingText(int remaining) {
  return invitationsRemainingText(remaining);
}

Answer* AccountDataModel::nominate(const QString& address) {
  return Answer::run(
      this, [this, address] { return sendNomination(address); },
      [](const bool& sent) { return QVariant(sent); });
}

QCoro::Task<bool> AccountDataModel::sendNomination(QString address) {
  const QString trimmed = address.trimmed();
  // The address is checked before the busy flag, so a bad one gets its snack even while another
  // nomination is being sent.
  if (!nominationAddressAccepted(trimmed)) {
    SnackBarHost::instance()->showComposedError(
        QStringLiteral("Please enter a valid email address"));
    co_return false;
  }
  AuthNotifier* auth = notifier();
  if (nominating_ || auth == nullptr) {
    co_return false;
  }
  nominating_ = true;
  emit changed();
  auto send = auth->nominateBetaUser(trimmed);
  const std::optional<models::NominationResult> result = co_await tasks_.guard(send);
  nominating_ = false;
  emit changed();
  // Read again because the pointer from before the await may no longer be valid.
  auth = notifier();
  if (!result || !result->success) {
    // The server's error text is copied out before clearError() below resets it in the shared
    // sign-in state.
    const QString error = auth != nullptr ? auth->state().errorText() : QString();
    SnackBarHost::instance()->showComposedError(
        error.isEmpty() ? QStringLiteral("Failed to send invitation") : error);
    if (auth != nullptr) {
      auth->clearError();
    }
    co_return false;
  }
  if (container_) {
    // The remaining count has changed with this invitation, so the status is marked for a new
    // fetch.
    container_->invalidate(nominationStatusProvider);
  }
  showSuccessSnack(QStringLiteral("Invitation sent to ") + trimmed);
  co_return true;
}

}  // namespace marlune
