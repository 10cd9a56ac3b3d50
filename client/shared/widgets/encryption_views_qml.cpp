/*
 * Gives QML views the system clipboard and a window-level parent for dialogs.
 */
#include "shared/widgets/encryption_views_qml.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace marlune {

void EncryptionViewsQml::copyText(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(text);
  }
}

QQuickItem* EncryptionViewsQml::hostFor(QQuickItem* item) const {
  if (item != nullptr && item->window() != nullptr) {
    return item->window()->contentItem();
  }
  // Also the path for null, which is returned unchanged.
  return item;
}

}  // namespace marlune
