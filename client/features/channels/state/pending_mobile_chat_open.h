#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QObject>
#include <QString>

namespace marlune {

// A request for the narrow layout's shell to open a channel's chat: the
// channel id, "#" and the request's own number, so a repeated request for the
// same channel is still new. Empty until the first request.
class PendingMobileChatOpenNotifier : public state::Notifier<QString> {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY changed)
 public:
  using Notifier::Notifier;
  Q_INVOKABLE void request(const QString& channelId) {
    if (channelId.isEmpty()) {
      return;
    }
    ++requests_;
    setState(channelId + QLatin1Char('#') + QString::number(requests_));
  }
  // The request was taken.
  Q_INVOKABLE void clear() { setState(QString()); }
  // The channel id of a request: the text before its last "#" (so an id
  // holding "#" stays whole), a value without "#" whole, "" for none.
  Q_INVOKABLE static QString channelIdOf(const QString& request) {
    const qsizetype hash = request.lastIndexOf(QLatin1Char('#'));
    return hash < 0 ? request : request.left(hash);
  }

 private:
  qint64 requests_ = 0;
};

inline const state::Provider<PendingMobileChatOpenNotifier> pendingMobileChatOpenProvider(
    QStringLiteral("pendingMobileChatOpen"),
    [](state::Ref&) { return std::make_unique<PendingMobileChatOpenNotifier>(); });

// Binds the notification router's server, channel and narrow-layout chat
// actions to the servers and channels states.
void registerNotificationRoutes();

}  // namespace marlune
