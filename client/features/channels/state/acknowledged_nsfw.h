#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace marlune {

// The age-restricted channels whose warning the signed-in account confirmed.
// Kept in memory only; emptied at sign-out and when another account signs in
// (the account-scoped reset), so one person's confirmation never opens a
// channel for another.
class AcknowledgedNsfwNotifier : public state::Notifier<QSet<QString>> {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  Q_INVOKABLE bool isAcknowledged(const QString& channelId) const {
    return state().contains(channelId);
  }
  Q_INVOKABLE void acknowledge(const QString& channelId);
};

extern const state::Provider<AcknowledgedNsfwNotifier> acknowledgedNsfwProvider;

// Registers the set's account-scoped reset ("acknowledgedNsfwProvider").
void registerChannelListResets();

}  // namespace marlune
