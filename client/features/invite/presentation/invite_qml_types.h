#pragma once

#include "core/providers/desktop/pending_invite.h"
#include "core/state/answer.h"
#include "core/state/qml_providers.h"
#include "features/servers/state/servers_state.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace marlune {

struct PendingInviteNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::PendingInviteNotifier)
  QML_NAMED_ELEMENT(PendingInviteNotifier)
  QML_UNCREATABLE("The pending invite code belongs to the provider container")
};

// `PendingInviteRef { id: inviteRef }`, then `inviteRef.notifier.state` and
// `inviteRef.notifier.clear()`.
class PendingInviteRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::PendingInviteNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit PendingInviteRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(pendingInviteCodeProvider.name());
  }
  PendingInviteNotifier* notifier() const { return qobject_cast<PendingInviteNotifier*>(object()); }
};

// Joins a server by invite code through the invite state, then lists the
// server in `servers` and selects it. `join` answers the server's id, or
// fails with the invite state's text for the refusal.
class InviteJoin : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ServersNotifier* servers MEMBER servers_ NOTIFY serversChanged)
 public:
  using QObject::QObject;
  Q_INVOKABLE marlune::Answer* join(const QString& code);

 signals:
  void serversChanged();

 private:
  QPointer<ServersNotifier> servers_;
};

}  // namespace marlune
