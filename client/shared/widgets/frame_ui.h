#pragma once

#include "core/state/notifier.h"
#include "shared/widgets/error_card_choice.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// The window's snack-bar host: C++ and views hand it a message; the view
// `SnackBarView` shows the current one for its display time (4 seconds
// unless the caller gives another).
class SnackBarHost : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SnackBars)
  QML_SINGLETON
 public:
  enum Kind { Error, Success, Info };
  Q_ENUM(Kind)
  static constexpr int kDisplayMs = 4000;

  static SnackBarHost* instance();
  static SnackBarHost* create(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE void showError(const QString& error, const QString& operation = {},
                             int durationMs = kDisplayMs);
  // An error bar whose text the caller composed (limits, refusals), shown as it is.
  Q_INVOKABLE void showComposedError(const QString& text, int durationMs = kDisplayMs);
  Q_INVOKABLE void showSuccess(const QString& message, int durationMs = kDisplayMs);
  Q_INVOKABLE void showInfo(const QString& message, int durationMs = kDisplayMs);

 signals:
  void shown(int kind, const QString& text, int durationMs);

 private:
  SnackBarHost() = default;
};

// The text of an error snack: forOperation when an operation is given, else toFriendly.
QString errorSnackText(const QString& error, const std::optional<QString>& operation);
void showErrorSnack(const QString& error, const std::optional<QString>& operation = std::nullopt,
                    int durationMs = SnackBarHost::kDisplayMs);
void showSuccessSnack(const QString& message, int durationMs = SnackBarHost::kDisplayMs);
void showInfoSnack(const QString& message, int durationMs = SnackBarHost::kDisplayMs);

// Opens web links in the browser, asking first when the visible text points elsewhere.
class SafeLinks : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SafeLinks)
  QML_SINGLETON
 public:
  using Opener = std::function<bool(const QUrl&)>;
  static SafeLinks* instance();
  static SafeLinks* create(QQmlEngine*, QJSEngine*);

  // Never throws; refusals and failures are logged under "SafeUrlLauncher".
  Q_INVOKABLE void launchUrlSafely(const QString& target, const QVariant& linkText = {});
  // The confirmation dialog's answer for the pending link.
  Q_INVOKABLE void answer(bool open);
  // Replaces the desktop's URL opener (tests).
  void setOpener(Opener opener) { opener_ = std::move(opener); }

  Q_INVOKABLE static bool isValidImageUrl(const QVariant& value);
  Q_INVOKABLE static bool isVisuallyEmpty(const QString& text);
  Q_INVOKABLE static QString sanitizeName(const QString& text);

 signals:
  // The view shows "Open this link?" for `url` and calls answer().
  void confirmationRequested(const QString& url);

 private:
  SafeLinks();
  void open(const QUrl& url);
  Opener opener_;
  std::optional<QUrl> pending_;
};

// Friendly texts and error-card choice for views.
class ErrorTexts : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ErrorTexts)
  QML_SINGLETON
 public:
  static ErrorTexts* create(QQmlEngine*, QJSEngine*) { return new ErrorTexts(); }
  Q_INVOKABLE QString toFriendly(const QString& raw) const;
  Q_INVOKABLE QString forOperation(const QString& operation, const QString& raw) const;
  // {kind: "network"|"permission"|"notFound"|"generic", title, message, icon}
  Q_INVOKABLE QVariantMap buildErrorCard(const QString& title, const QString& rawError,
                                         const QString& operation) const;
};

// Whether the application is shown (not hidden or suspended), for views
// that pause while nobody can see them.
class AppVisibility : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppVisibility)
  QML_SINGLETON
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
 public:
  static AppVisibility* instance();
  static AppVisibility* create(QQmlEngine*, QJSEngine*);
  bool shown() const { return shown_; }
  // Applies an application state change (Qt::ApplicationState).
  void apply(int state);

 signals:
  void shownChanged();

 private:
  AppVisibility();
  bool shown_ = true;
};

// The connection state behind the offline banner: `offline` follows
// connectivityProvider (also across its rebuilds); retry() makes it anew, so
// it starts at "connecting" and follows the channel again.
class OfflineStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
 public:
  explicit OfflineStatus(QObject* parent = nullptr);
  bool offline() const { return offline_; }
  Q_INVOKABLE void retry();

 signals:
  void offlineChanged();

 private:
  void apply(bool offline);
  state::Subscription subscription_;
  bool offline_ = false;
};

// An icon of the desktop's icon theme, tinted in one colour.
class ThemeIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
 public:
  explicit ThemeIcon(QQuickItem* parent = nullptr);
  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;
  // The icon theme names behind the client's icon names ("wifi-off", "lock", ...).
  static QString themeName(const QString& name);

 signals:
  void nameChanged();
  void colorChanged();

 private:
  QString name_;
  QColor color_ = Qt::white;
};

}  // namespace marlune
