#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>

namespace marlune {

// The invite code received by link and not yet offered to the user; empty
// when there is none. Start-up sets each received code (a newer one replaces
// an unconsumed one); the signed-in shell takes it and clears it.
class PendingInviteNotifier : public state::Notifier<QString> {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  Q_INVOKABLE void set(const QString& code) { setState(code); }
  Q_INVOKABLE void clear() { setState(QString()); }
};

inline const state::Provider<PendingInviteNotifier> pendingInviteCodeProvider(
    QStringLiteral("pendingInviteCode"),
    [](state::Ref&) { return std::make_unique<PendingInviteNotifier>(); });

}  // namespace marlune
