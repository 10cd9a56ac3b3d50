#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace marlune::voice {

// The participants whose stored volume is due: everyone in the roster when
// the session becomes connected, and each newcomer while it is connected.
QStringList usersEnteringConnectedRoster(bool wasConnected, bool connected,
                                         const QStringList& previousRoster,
                                         const QStringList& roster);

// Applies each participant's stored playback volume ("user_volume_<id>") to
// the audio engine when they enter the roster of a connected session, so a
// volume set in an earlier session holds before anyone opens their menu.
class StoredUserVolumes {
 public:
  using Read = std::function<std::optional<double>(const QString& userId)>;
  using Apply = std::function<void(const QString& userId, double volume)>;
  StoredUserVolumes(Read read, Apply apply);

  void sessionChanged(bool connected);
  void rosterChanged(const QStringList& roster);

 private:
  void applyTo(const QStringList& users);
  Read read_;
  Apply apply_;
  bool connected_ = false;
  QStringList roster_;
};

}  // namespace marlune::voice
