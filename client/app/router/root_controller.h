#pragma once

#include "core/state/notifier.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace marlune {

// The root view's link to the sign-in state: `signedIn` fires on each change
// of isAuthenticated from false to true while the root view exists (a session
// primed before it existed does not count); the root view then runs the
// one-time legacy backup check after the next frame. It also applies the
// effective theme mode and the accent colour to `Theme` while it exists.
class RootController : public QObject {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit RootController(QObject* parent = nullptr);

 signals:
  void signedIn();

 private:
  state::Subscription subscription_;
  state::Subscription themeMode_;
  state::Subscription accent_;
};

// Path navigation for views: `Navigation.go("/")` goes through the current router.
class Navigation : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Navigation)
  QML_SINGLETON
 public:
  using QObject::QObject;
  Q_INVOKABLE void go(const QString& path);
};

}  // namespace marlune
