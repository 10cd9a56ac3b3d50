#pragma once

#include <QtQml/qqml.h>
#include "core/state/keyed_list_model.h"
#include "core/state/provider.h"
#include "core/state/qml_providers.h"
#include "features/friends/presentation/friends_panel_rules.h"
#include "features/friends/state/friends_providers.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace marlune {

struct FriendsNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::FriendsNotifier)
  QML_NAMED_ELEMENT(FriendsNotifier)
  QML_UNCREATABLE("The friends state belongs to the provider container")
};

struct FriendsStateQml {
  Q_GADGET
  QML_FOREIGN(marlune::FriendsState)
  QML_VALUE_TYPE(friendsState)
};

// `FriendsStateRef { id: friendsRef }`, then `friendsRef.notifier.accept(id)`;
// follows invalidation (an account switch makes a new notifier).
class FriendsStateRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::FriendsNotifier* notifier READ notifier NOTIFY objectChanged)
 public:
  explicit FriendsStateRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(friendsStateProvider.name());
  }
  FriendsNotifier* notifier() const { return qobject_cast<FriendsNotifier*>(object()); }
};

// What the friends panel shows, from the friends state:
//   FriendsPanelModel { id: model }   model.onlineRows, model.allContent, model.badgeCount
// The three lists are keyed (a friend's change is one row's change); the
// contents are "loading", "error", "reconnecting", "empty" or "list".
// `pendingTabRequested` fires when a notification asks for the Pending tab.
class FriendsPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::state::KeyedListModel* onlineRows READ onlineRows CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* allRows READ allRows CONSTANT)
  Q_PROPERTY(marlune::state::KeyedListModel* requestRows READ requestRows CONSTANT)
  Q_PROPERTY(QString onlineContent READ onlineContent NOTIFY viewChanged)
  Q_PROPERTY(QString allContent READ allContent NOTIFY viewChanged)
  Q_PROPERTY(QString pendingContent READ pendingContent NOTIFY viewChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
  Q_PROPERTY(int badgeCount READ badgeCount NOTIFY viewChanged)
  Q_PROPERTY(QString badgeTone READ badgeTone NOTIFY viewChanged)

 public:
  explicit FriendsPanelModel(QObject* parent = nullptr);
  ~FriendsPanelModel() override;

  state::KeyedListModel* onlineRows() { return &online_; }
  state::KeyedListModel* allRows() { return &all_; }
  state::KeyedListModel* requestRows() { return &requests_; }
  QString onlineContent() const { return onlineContent_; }
  QString allContent() const { return allContent_; }
  QString pendingContent() const { return pendingContent_; }
  QString errorText() const { return errorText_; }
  int badgeCount() const { return badge_.count; }
  QString badgeTone() const { return badge_.tone; }

 signals:
  void viewChanged();
  void pendingTabRequested();

 private:
  void refresh(const FriendsState& state);

  QPointer<state::ProviderContainer> container_;
  state::KeyedListModelOf<FriendsPanelRow> online_;
  state::KeyedListModelOf<FriendsPanelRow> all_;
  state::KeyedListModelOf<FriendsPanelRow> requests_;
  QString onlineContent_;
  QString allContent_;
  QString pendingContent_;
  QString errorText_;
  PendingBadge badge_;
  state::Subscription friends_;
  state::Subscription pendingTab_;
};

// The add-friend form's rules for views (`FriendForms.tagFormError(text)`).
class FriendForms : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString exampleTag READ exampleTag CONSTANT)
 public:
  static QString exampleTag() { return QString::fromLatin1(kExampleFriendTag); }
  // "" for a full tag, else "Enter the full tag, e.g. " and the example.
  Q_INVOKABLE static QString tagFormError(const QString& text) { return friendTagFormError(text); }
};

}  // namespace marlune
