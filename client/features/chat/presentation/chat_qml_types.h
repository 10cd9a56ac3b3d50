#pragma once

#include <QtQml/qqml.h>
#include "core/state/qml_providers.h"
#include "features/chat/state/chat_state.h"
#include "features/chat/state/typing_state.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The chat states as views know them: a view holds a `ChatNotifier` or a
// `TypingNotifier` and calls its operations by name in code.
struct ChatNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChatNotifier)
  QML_NAMED_ELEMENT(ChatNotifier)
  QML_UNCREATABLE("The chat state belongs to the provider container")
};

struct ChatStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::ChatState)
  QML_VALUE_TYPE(chatState)
};

struct TypingNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::TypingNotifier)
  QML_NAMED_ELEMENT(TypingNotifier)
  QML_UNCREATABLE("The typing state belongs to the provider container")
};

// `ChatStateRef { key: channelId }`, then `chatRef.notifier.send(text, [])`.
// The reference holds the channel's notifier while it exists.
class ChatStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::ChatNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit ChatStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(chatStateProvider.name());
  }
  ChatNotifier* notifier() const { return qobject_cast<ChatNotifier*>(object()); }
};

// `TypingStateRef { key: channelId }`, then `typingRef.notifier.line`.
class TypingStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::TypingNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit TypingStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(typingStateProvider.name());
  }
  TypingNotifier* notifier() const { return qobject_cast<TypingNotifier*>(object()); }
};

// The typing dots' animation: dot `index` (0..2) at animation value `value`
// (0..1, repeating every 1200 ms).
class TypingDots : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  // 1.0 growing to 1.4 and back once per cycle, each dot a fifth of a cycle
  // behind the one before; held within 0.8 and 1.4.
  Q_INVOKABLE static qreal scale(qreal value, int index);
  // 0.4 at the smallest scale up to 1.0 at the largest.
  Q_INVOKABLE static qreal opacity(qreal scale);
};

}  // namespace marlune
