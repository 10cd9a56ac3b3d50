#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QSet>
#include <QString>

namespace marlune {

// The direct messages the signed-in user has hidden from the list.
class HiddenDmsNotifier : public state::Notifier<QSet<QString>> {
 public:
  using Notifier::Notifier;
  void hideDm(const QString& channelId);
  // Brings a hidden direct message back; nothing when it is not hidden.
  void unhideDm(const QString& channelId);
};

// Built afresh whenever the signed-in account changes.
extern const state::Provider<HiddenDmsNotifier> hiddenDmsProvider;

}  // namespace marlune
