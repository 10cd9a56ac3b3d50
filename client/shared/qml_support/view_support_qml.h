#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace marlune {

// Plain text on the system clipboard: `TextClipboard.setText(codes)`.
class TextClipboardQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TextClipboard)
  QML_SINGLETON
 public:
  static TextClipboardQml* create(QQmlEngine*, QJSEngine*) { return new TextClipboardQml(); }
  Q_INVOKABLE static void setText(const QString& text);
  Q_INVOKABLE static QString text();

 private:
  TextClipboardQml() = default;
};

// Views hand failures nobody handles to the client's uncaught-error handler.
class UncaughtErrorsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(UncaughtErrors)
  QML_SINGLETON
 public:
  static UncaughtErrorsQml* create(QQmlEngine*, QJSEngine*) { return new UncaughtErrorsQml(); }
  // Logged as "UncaughtError" with the view's stack; nothing is shown.
  Q_INVOKABLE static void report(const QString& failure);

 private:
  UncaughtErrorsQml() = default;
};

// A light haptic tap where the device has a vibration motor: `Haptics.tap()`.
// Desktops have none, so on them it does nothing.
class HapticsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Haptics)
  QML_SINGLETON
 public:
  static HapticsQml* create(QQmlEngine*, QJSEngine*) { return new HapticsQml(); }
  Q_INVOKABLE static void tap() {}

 private:
  HapticsQml() = default;
};

// Invalidation of providers by name for views: `ProviderReload.invalidate("twoFactorStatus")`.
// Only providers made reloadable with `exposeReload` can be invalidated.
class ProviderReloadQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProviderReload)
  QML_SINGLETON
 public:
  static ProviderReloadQml* create(QQmlEngine*, QJSEngine*) { return new ProviderReloadQml(); }
  // False when the name is unknown or no container is set.
  Q_INVOKABLE static bool invalidate(const QString& name);

 private:
  ProviderReloadQml() = default;
};

}  // namespace marlune
