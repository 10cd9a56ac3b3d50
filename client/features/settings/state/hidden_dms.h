#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace marlune {

class SettingsStore;

// The direct messages the signed-in user has hidden from the list, kept per
// account in the settings store under "hidden_dm_ids_" + the user id, in the
// order they were hidden. Without a user id nothing is read or stored. The
// stored set is read when the notifier is made, before any hide or unhide can
// run, so a change is always applied on top of it.
class HiddenDmsNotifier : public state::Notifier<QSet<QString>> {
 public:
  static inline const QString kLegacyKey = QStringLiteral("hidden_dm_ids");

  // `store` may be null (nothing is read or stored then).
  HiddenDmsNotifier(SettingsStore* store, std::optional<QString> userId);

  // Stored before it returns; a failed write throws SettingsWriteError with
  // the change made in memory.
  void hideDm(const QString& channelId);
  // Brings a hidden direct message back; nothing (no write) when it is not hidden.
  void unhideDm(const QString& channelId);

  // The hidden ids in the order they were hidden.
  const QStringList& orderedIds() const { return order_; }
  // The storage key of a user id; none for an absent or empty id.
  static std::optional<QString> prefsKey(const std::optional<QString>& userId);

 private:
  void load();
  void persist();

  SettingsStore* store_;
  std::optional<QString> userId_;
  QStringList order_;
};

// Built afresh whenever the signed-in account changes.
extern const state::Provider<HiddenDmsNotifier> hiddenDmsProvider;

}  // namespace marlune
