#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace marlune {

// The flags the router is built from; a change of any of them makes a new router.
struct RouterFlags {
  bool isAuthenticated = false;
  bool isNewReg = false;
  bool requiresExtraPassword = false;
  bool requiresKey = false;
  bool operator==(const RouterFlags&) const = default;
};

// Path-based navigation with the sign-in redirect rule. Starts at `start`; every
// navigation and every redirect target passes through `authRedirect`, at most
// five redirects per navigation. A path that matches no route, or a redirect
// chain that is too long, shows the error page (`location` empty, `errorText` set).
class Router : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY locationChanged)
 public:
  static constexpr int kRedirectLimit = 5;
  static const QStringList& routes();

  explicit Router(RouterFlags flags, const QString& start = QStringLiteral("/"),
                  QObject* parent = nullptr);

  QString location() const { return location_; }
  QString errorText() const { return errorText_; }
  const RouterFlags& flags() const { return flags_; }

  // Navigates to a path (a query is ignored for matching).
  Q_INVOKABLE void go(const QString& path);

 signals:
  void locationChanged();

 private:
  RouterFlags flags_;
  QString location_;
  QString errorText_;
};

}  // namespace marlune
