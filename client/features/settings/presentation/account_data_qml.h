#pragma once

#include "core/async/task_scope.h"
#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace marlune {

class Answer;
class AuthNotifier;
class Scheduler;

// The account data cards of one "My Account" panel: the export request with
// its polling, the download and save, and the beta nominations. Nothing is
// kept beyond the panel: a new panel starts from "Export My Data", and the
// polling ends with it.
// It works on the container's sign-in state ("authState").
//   AccountDataModel { id: accountData }
class AccountDataModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString exportLabel READ exportLabel NOTIFY changed)
  Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
  Q_PROPERTY(QString exportCaption READ exportCaption NOTIFY changed)
  Q_PROPERTY(bool exportReady READ exportReady NOTIFY changed)
  Q_PROPERTY(bool exportDownloading READ exportDownloading NOTIFY changed)
  Q_PROPERTY(bool exportRequesting READ exportRequesting NOTIFY changed)
  Q_PROPERTY(bool exportPolling READ exportPolling NOTIFY changed)
  Q_PROPERTY(bool nominating READ nominating NOTIFY changed)

 public:
  static constexpr int kExportPolls = 120;
  static constexpr int kExportPollMs = 3000;

  explicit AccountDataModel(QObject* parent = nullptr);
  ~AccountDataModel() override;

  QString exportLabel() const;
  bool exportEnabled() const;
  QString exportCaption() const;
  bool exportReady() const;
  bool exportDownloading() const { return downloading_; }
  bool exportRequesting() const { return requesting_; }
  // True while the status is being polled.
  bool exportPolling() const { return polling_; }
  bool nominating() const { return nominating_; }

  // Asks the server for an export and polls its status every 3 s, at most
  // 120 times, until it is ready, failed or expired.
  Q_INVOKABLE void requestExport();
  // Downloads the ready export; answers true when its bytes are held for the
  // save dialog, false after the "Failed to download export." snack.
  Q_INVOKABLE marlune::Answer* downloadExport();
  // Writes the held bytes unchanged to `file` and ends the download.
  Q_INVOKABLE void saveExport(const QUrl& file);
  // The save dialog was cancelled: the export stays ready.
  Q_INVOKABLE void keepExport();
  // The name the save dialog proposes, for today's local date, and that file
  // in the documents folder (the home folder when there is none).
  Q_INVOKABLE static QString exportFileName();
  Q_INVOKABLE static QUrl exportFileUrl();
  // The line under the nomination field.
  Q_INVOKABLE static QString remainingText(int remaining);
  // Nominates the trimmed address; answers true when the invitation was sent.
  Q_INVOKABLE marlune::Answer* nominate(const QString& address);

 signals:
  void changed();

 private:
  AuthNotifier* notifier() const;
  Scheduler& scheduler() const;
  QCoro::Task<> request();
  QCoro::Task<> poll(QString exportId);
  QCoro::Task<bool> download();
  QCoro::Task<bool> sendNomination(QString address);
  void endDownload();

  QPointer<state::ProviderContainer> container_;
  QString exportId_;
  std::optional<QString> status_;
  qint64 fileSize_ = 0;
  bool requesting_ = false;
  bool downloading_ = false;
  bool polling_ = false;
  bool nominating_ = false;
  std::optional<QByteArray> held_;
  TaskScope tasks_;
};

}  // namespace marlune
