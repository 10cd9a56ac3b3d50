#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace marlune {

// One request to scroll a chat to a message; every request has a new sequence,
// so a second request for the same message is seen as new.
struct PendingScrollTarget {
  Q_GADGET
  Q_PROPERTY(QString channelId MEMBER channelId CONSTANT)
  Q_PROPERTY(QString messageId MEMBER messageId CONSTANT)
  Q_PROPERTY(qint64 sequence MEMBER sequence CONSTANT)
 public:
  QString channelId;
  QString messageId;
  qint64 sequence = 0;
  bool operator==(const PendingScrollTarget&) const = default;
};

// The scroll request a tapped notification leaves for the chat panel, which
// clears it once it has scrolled.
class PendingScrollMessageNotifier : public state::Notifier<std::optional<PendingScrollTarget>> {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  void request(const QString& channelId, const QString& messageId);
  void clear();

 private:
  qint64 counter_ = 0;
};

// A counter that rises with each request to show the friends panel's Pending tab.
class FriendsPendingTabRequestNotifier : public state::Notifier<qint64> {
  Q_OBJECT
  Q_PROPERTY(qint64 state READ state NOTIFY changed)
 public:
  FriendsPendingTabRequestNotifier() : Notifier(0) {}
  void request() { setState(state() + 1); }
};

extern const state::Provider<PendingScrollMessageNotifier> pendingScrollMessageIdProvider;
extern const state::Provider<FriendsPendingTabRequestNotifier> friendsPendingTabRequestProvider;

}  // namespace marlune
