/*
 * Gives QML access to three notifiers held by the provider container: the call view, the request
 * to open a mobile chat and the pending friend request count. The gadget structs only register
 * types, while the ref classes reach the live objects. Each ref passes its provider's name to
 * ProviderRef on construction, then casts the object found to the concrete notifier; objectChanged
 * tells bindings to read it again.
 */
#pragma once

#include <QtQml/qqml.h>
#include "core/providers/voice/call_view.h"
#include "core/state/qml_providers.h"
#include "features/channels/state/pending_mobile_chat_open.h"
#include "features/friends/state/friends_providers.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// The struct only carries macros: QML_FOREIGN registers CallViewNotifier in its place, and trying
// to create one in QML fails with the message given here.
struct CallViewNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::voice::CallViewNotifier)
  QML_NAMED_ELEMENT(CallViewNotifier)
  QML_UNCREATABLE("The call view state belongs to the provider container")
};

// Registered as a value type so that QML can read fields through `notifier.state`; QML value type
// names start with a lowercase letter.
struct CallViewStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::voice::CallViewState)
  QML_VALUE_TYPE(callViewState)
};

// Makes the type of MobileChatOpenRef's `notifier` property known to QML.
struct PendingMobileChatOpenNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::PendingMobileChatOpenNotifier)
  QML_NAMED_ELEMENT(PendingMobileChatOpenNotifier)
  QML_UNCREATABLE("The chat-open request belongs to the provider container")
};

struct PendingFriendRequestsCountNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::PendingFriendRequestsCountNotifier)
  QML_NAMED_ELEMENT(PendingFriendRequestsCountNotifier)
  QML_UNCREATABLE("The request count belongs to the provider container")
};

// `CallViewRef { id: callViewRef }`, then `callViewRef.notifier.state.isExpanded`.
class CallViewRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::voice::CallViewNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit CallViewRef(QObject* parent = nullptr) : ProviderRef(parent) {
    // Taking the name from the provider itself keeps the lookup right if the provider is renamed.
    setName(voice::callViewProvider.name());
  }
  voice::CallViewNotifier* notifier() const {
    // The cast gives null while there is no object or if it has another type, so a binding that
    // reads `notifier.state` must allow for null.
    return qobject_cast<voice::CallViewNotifier*>(object());
  }
};

// `MobileChatOpenRef { id: chatOpenRef }`, then `chatOpenRef.notifier.request(id)`.
class MobileChatOpenRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::PendingMobileChatOpenNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit MobileChatOpenRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(pendingMobileChatOpenProvider.name());
  }
  PendingMobileChatOpenNotifier* notifier() const {
    return qobject_cast<PendingMobileChatOpenNotifier*>(object());
  }
};

// `FriendRequestCountRef { id: requestsRef }`, then `requestsRef.notifier.state`.
class FriendRequestCountRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      marlune::PendingFriendRequestsCountNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit FriendRequestCountRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(pendingFriendRequestsCountProvider.name());
  }
  PendingFriendRequestsCountNotifier* notifier() const {
    return qobject_cast<PendingFriendRequestsCountNotifier*>(object());
  }
};

}  // namespace marlune
