/*
 * Works out whose stored volume is due and applies it: each change is compared with the remembered
 * connection and roster, the new value is remembered, and the due users go to applyTo.
 */
#include "features/voice/state/stored_user_volumes.h"

#include <algorithm>

namespace marlune::voice {

QStringList usersEnteringConnectedRoster(bool wasConnected, bool connected,
                                         const QStringList& previousRoster,
                                         const QStringList& roster) {
  if (!connected) {
    return {};
  }
  if (!wasConnected) {
    return roster;
  }
  QStringList entering;
  for (const QString& id : roster) {
    if (!previousRoster.contains(id)) {
      entering << id;
    }
  }
  return entering;
}

StoredUserVolumes::StoredUserVolumes(Read read, Apply apply)
    : read_(std::move(read)), apply_(std::move(apply)) {}

void StoredUserVolumes::sessionChanged(bool connected) {
  // The roster is passed as both old and new, so only the step from disconnected to connected
  // yields anyone; a repeated "connected" yields nobody.
  const QStringList due = usersEnteringConnectedRoster(connected_, connected, roster_, roster_);
  connected_ = connected;
  applyTo(due);
}

void StoredUserVolumes::rosterChanged(const QStringList& roster) {
  if (roster == roster_) {
    return;
  }
  const QStringList due = usersEnteringConnectedRoster(connected_, connected_, roster_, roster);
  // Kept while disconnected too, since sessionChanged needs it on connecting.
  roster_ = roster;
  applyTo(due);
}

void StoredUserVolumes::applyTo(const QStringList& users) {
  for (const QString& id : users) {
    if (const std::optional<double> volume = read_(id)) {
      // Users without a stored volume are left alone; a stored 3.5 is applied as 2.0.
      apply_(id, std::clamp(*volume, 0.0, 2.0));
    }
  }
}

}  // namespace marlune::voice
