/*
 * Makes the call feature's state objects usable from QML. The gadget structs hold no data: each
 * registers an existing C++ type under a QML name, so that type needs no QML macros of its own.
 * The ref classes are what QML creates; each gives its provider's name to the ProviderRef base in
 * its constructor and casts the base's object to the concrete type. Bindings on that typed
 * property re-evaluate on the base's objectChanged signal.
 */
#pragma once

#include "core/state/qml_providers.h"
#include "features/calls/state/call_history.h"
#include "features/calls/state/call_join.h"
#include "features/calls/state/call_notifier.h"
#include "features/calls/state/call_providers.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace marlune::calls {

struct CallNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::calls::CallNotifier)
  QML_NAMED_ELEMENT(CallNotifier)
  QML_UNCREATABLE("The call state belongs to the provider container")
};

// Registered as a value type, hence the lower-case QML name; QML handles it by value, not as an
// object with an identity.
struct CallStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::calls::CallState)
  QML_VALUE_TYPE(callState)
};

struct CallJoinRoadQml {
  Q_GADGET
  QML_FOREIGN(marlune::calls::CallJoinRoad)
  QML_NAMED_ELEMENT(CallJoinRoad)
  QML_UNCREATABLE("The call joins belong to the provider container")
};

struct CallHistoryNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::calls::CallHistoryNotifier)
  QML_NAMED_ELEMENT(CallHistoryNotifier)
  QML_UNCREATABLE("The call history belongs to the provider container")
};

struct CallHistoryStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::calls::CallHistoryState)
  QML_VALUE_TYPE(callHistoryState)
};

// `CallHistoryRef { id: historyRef }`, then `historyRef.notifier.reload()`.
class CallHistoryRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::calls::CallHistoryNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit CallHistoryRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(callHistoryProvider.name());
  }
  // Null when the base holds no object or one of another type, so QML must allow for null before
  // calling through it.
  CallHistoryNotifier* notifier() const { return qobject_cast<CallHistoryNotifier*>(object()); }
};

// `CallStateRef { id: callRef; userId: … }`, then `callRef.notifier.answer(true)`.
// Until the user id is set it holds the idle member of the empty id.
class CallStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
  Q_PROPERTY(marlune::calls::CallNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit CallStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setKey(QString());
    setName(callStateProviderFamily.name());
  }
  QString userId() const { return userId_; }
  void setUserId(const QString& id) {
    // Null and empty strings compare equal in Qt, so setting "" on a new ref stops here; the
    // constructor has already set the empty key.
    if (id == userId_) {
      return;
    }
    userId_ = id;
    // Runs before the signal, so handlers of userIdChanged see both the new id and the key already
    // passed on.
    setKey(id);
    emit userIdChanged();
  }
  CallNotifier* notifier() const { return qobject_cast<CallNotifier*>(object()); }

 signals:
  void userIdChanged();

 private:
  QString userId_;
};

// `CallJoinRef { id: callJoin }`, then `callJoin.road.joinAcceptedCall(userId)`.
class CallJoinRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::calls::CallJoinRoad* road READ road NOTIFY objectChanged)
 public:
  explicit CallJoinRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(callJoinProvider.name());
  }
  CallJoinRoad* road() const { return qobject_cast<CallJoinRoad*>(object()); }
};

}  // namespace marlune::calls
