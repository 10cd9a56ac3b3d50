#pragma once

#include "core/state/provider.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace marlune {

class Answer;

// The moderation menu of a message's author in one channel:
//   ModerationMenuModel { userId: "u1"; channelId: "c1" }   rows: ["mute", "kick", "ban", "role"]
// The rows follow the signed-in user and the channels state. The kick, ban
// and mute requests name the channel's server, read when they run; each
// answers when the server did.
class ModerationMenuModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
  Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY inputsChanged)
  Q_PROPERTY(QStringList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(bool showsMute READ showsMute NOTIFY rowsChanged)
  Q_PROPERTY(bool showsKick READ showsKick NOTIFY rowsChanged)
  Q_PROPERTY(bool showsBan READ showsBan NOTIFY rowsChanged)
  Q_PROPERTY(bool showsRole READ showsRole NOTIFY rowsChanged)

 public:
  explicit ModerationMenuModel(QObject* parent = nullptr);
  ~ModerationMenuModel() override;

  QString userId() const { return userId_; }
  void setUserId(const QString& userId);
  QString channelId() const { return channelId_; }
  void setChannelId(const QString& channelId);
  QStringList rows() const { return rows_; }
  bool showsMute() const { return rows_.contains(QStringLiteral("mute")); }
  bool showsKick() const { return rows_.contains(QStringLiteral("kick")); }
  bool showsBan() const { return rows_.contains(QStringLiteral("ban")); }
  bool showsRole() const { return rows_.contains(QStringLiteral("role")); }

  Q_INVOKABLE marlune::Answer* kick(const QString& reason);
  Q_INVOKABLE marlune::Answer* ban(const QString& reason);
  // `durationSeconds` < 0: a permanent mute, sent without a duration.
  Q_INVOKABLE marlune::Answer* mute(const QString& reason, double durationSeconds);
  // The account-wide role: 0 user, 1 moderator, 2 admin.
  Q_INVOKABLE marlune::Answer* changeRole(int role);

  // [{label, seconds}] of the mute dialog, [{title, explanation}] of the role dialog.
  Q_INVOKABLE static QVariantList muteDurations();
  Q_INVOKABLE static QVariantList roleChoices();

 signals:
  void inputsChanged();
  void rowsChanged();

 private:
  void refresh();
  QString serverIdNow() const;

  QPointer<state::ProviderContainer> container_;
  QString userId_;
  QString channelId_;
  QStringList rows_;
  state::Subscription user_;
  state::Subscription channels_;
};

// The report dialog's reasons and its one request:
//   ReportSender { id: sender }   sender.submit(userId, reason, details, messageId, …)
class ReportSender : public QObject {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit ReportSender(QObject* parent = nullptr);

  // [{label, explanation, reason}] in the order shown; `reason` is the wire value.
  Q_INVOKABLE static QVariantList reasons();
  Q_INVOKABLE static int detailsLimit();

  // Sends the report with the details trimmed; empty ids and snapshot go as "".
  Q_INVOKABLE marlune::Answer* submit(const QString& reportedUserId, int reason,
                                      const QString& details, const QString& messageId,
                                      const QString& channelId, const QString& snapshot,
                                      const QStringList& attachmentFileIds);

 private:
  QPointer<state::ProviderContainer> container_;
};

}  // namespace marlune
