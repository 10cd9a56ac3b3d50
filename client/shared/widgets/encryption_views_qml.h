#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;
#include <QQuickItem>

namespace marlune {

// What views need of the platform (`EncryptionViews` in QML, a name kept for
// its users): the clipboard, and the item of the window that dialogs opened
// from a view are placed in.
class EncryptionViewsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(EncryptionViews)
  QML_SINGLETON
 public:
  static EncryptionViewsQml* create(QQmlEngine*, QJSEngine*) { return new EncryptionViewsQml(); }
  // Puts plain text on the clipboard.
  Q_INVOKABLE void copyText(const QString& text);
  // The content item of the window `item` is shown in, or `item` itself while
  // it has no window.
  Q_INVOKABLE QQuickItem* hostFor(QQuickItem* item) const;
};

}  // namespace marlune
