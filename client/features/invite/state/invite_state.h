#pragma once

#include "core/async/task_scope.h"
#include "core/models/moderation/moderation_models.h"
#include "core/models/servers/server_models.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace marlune::api {
class GrpcClient;
}

namespace marlune {

struct InviteState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading CONSTANT)
  Q_PROPERTY(QString error READ errorText CONSTANT)
  Q_PROPERTY(bool hasError READ hasError CONSTANT)
 public:
  QList<models::InviteInfo> invites;  // of `currentServerId`
  std::optional<models::InviteInfo> previewInvite;
  std::optional<models::InviteInfo> createdInvite;
  bool isLoading = false;
  std::optional<QString> error;  // the user text of the last failure
  std::optional<QString> currentServerId;

  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
};

// The user text for a failed invite operation: the first keyword of the
// failure's lower-cased text that matches, in a fixed order.
QString inviteErrorText(const QString& failure);

// A server's invites, creating and deleting them, and previewing and using an
// invite code. Failures never throw: they become the state's `error`.
class InviteNotifier : public state::Notifier<InviteState> {
  Q_OBJECT
  Q_PROPERTY(marlune::InviteState state READ state NOTIFY changed)

 public:
  explicit InviteNotifier(api::GrpcClient& client, QObject* parent = nullptr);

  QCoro::Task<> loadServerInvites(QString serverId);
  QCoro::Task<std::optional<models::InviteInfo>> createInvite(
      QString serverId, std::optional<qint64> expiresInSeconds = std::nullopt,
      std::optional<int> maxUses = std::nullopt);
  QCoro::Task<std::optional<models::InviteInfo>> previewInvite(QString code);
  QCoro::Task<std::optional<models::ServerInfo>> joinByInvite(QString code);
  QCoro::Task<bool> deleteInvite(QString code);

  Q_INVOKABLE void clearError();
  Q_INVOKABLE void clearPreview();

 private:
  // Publishes `isLoading` with no error, after `prepare` changed the copy.
  template <typename F>
  void begin(F&& prepare);
  // The one failure path: loading ends and the error's user text is shown.
  void fail(const std::exception_ptr& error);

  api::GrpcClient& client_;
  TaskScope tasks_;  // last: ends first
};

// Account-scoped ("inviteProvider" in the reset).
extern const state::Provider<InviteNotifier> inviteProvider;

}  // namespace marlune
