#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickItem>
#include <QString>

namespace marlune {
class ChannelsNotifier;

// Opens a channel from a view that is still shown: selects it in the
// channels state and, on a narrow window, pushes its chat page on the
// nearest narrow shell, without popping any page first. An empty id does
// nothing. The shell is the nearest ancestor of `view` that offers
// `pushChatPage(channelId)`; a view with none above it (a popup's content)
// uses the window's narrow shell.
void openChannel(ChannelsNotifier& channels, QQuickItem* view, const QString& channelId);

// `ChannelOpening.openChannel(view, channelId)` for views.
class ChannelOpening : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  Q_INVOKABLE static void openChannel(QQuickItem* view, const QString& channelId);
};

}  // namespace marlune
