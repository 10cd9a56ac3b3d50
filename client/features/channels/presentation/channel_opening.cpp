/*
 * Opens a channel by selecting it in the channels state and, when the window is narrow, calling
 * pushChatPage on a suitable item found by that method's signature. The QML entry point gets the
 * notifier through the provider registry and hands it to the free function, which selects first
 * and only then looks for an item to push on.
 */
#include "channel_opening.h"

#include "core/state/qml_providers.h"
#include "features/channels/state/channels_state.h"
#include "shared/responsive/responsive.h"

#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>

namespace marlune {
namespace {

// A QML function reports an untyped parameter as QVariant and a string one as QString, so both
// spellings are tried.
constexpr const char* kPushSignatures[] = {"pushChatPage(QString)", "pushChatPage(QVariant)"};

int pushMethodOf(const QObject* object) {
  for (const char* signature : kPushSignatures) {
    const int index = object->metaObject()->indexOfMethod(signature);
    if (index >= 0) {
      return index;
    }
  }
  return -1;
}

// The nearest ancestor that pushes chat pages, else the window's narrow shell.
QQuickItem* chatNavigatorOf(QQuickItem* view) {
  for (QQuickItem* item = view; item != nullptr; item = item->parentItem()) {
    if (pushMethodOf(item) >= 0) {
      return item;
    }
  }
  // Reached when neither the view nor an ancestor has the method; a hidden shell is passed over.
  if (QQuickWindow* window = view->window()) {
    const auto shells = window->contentItem()->findChildren<QQuickItem*>(
        QStringLiteral("MobileHomeShell"), Qt::FindChildrenRecursively);
    for (QQuickItem* shell : shells) {
      if (shell->isVisible() && pushMethodOf(shell) >= 0) {
        return shell;
      }
    }
  }
  return nullptr;
}

}  // namespace

void openChannel(ChannelsNotifier& channels, QQuickItem* view, const QString& channelId) {
  if (channelId.isEmpty()) {
    return;
  }
  channels.selectChannel(channelId);
  if (view == nullptr || view->window() == nullptr || !isMobile(view->window()->width())) {
    return;
  }
  QQuickItem* navigator = chatNavigatorOf(view);
  if (navigator == nullptr) {
    return;
  }
  // The index is valid here, as chatNavigatorOf returns only items where pushMethodOf found one.
  // The argument must match the declared parameter type, hence the two invokes.
  const QMetaMethod push = navigator->metaObject()->method(pushMethodOf(navigator));
  if (push.parameterType(0) == QMetaType::QString) {
    push.invoke(navigator, Qt::DirectConnection, Q_ARG(QString, channelId));
  } else {
    push.invoke(navigator, Qt::DirectConnection, Q_ARG(QVariant, QVariant(channelId)));
  }
}

void ChannelOpening::openChannel(QQuickItem* view, const QString& channelId) {
  // By the name views use, so a test's channels state is the one opened.
  state::ProviderContainer* container = state::ProvidersQml::container();
  const auto* reader = state::QmlProviderRegistry::find(channelsStateProvider.name());
  if (container == nullptr || reader == nullptr) {
    return;
  }
  if (auto* channels = qobject_cast<ChannelsNotifier*>((*reader)(*container, QVariant()))) {
    marlune::openChannel(*channels, view, channelId);
  }
}

}  // namespace marlune
