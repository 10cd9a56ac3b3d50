/*
 * Sorts key codes pressed during hotkey recording and turns a code into display text.
 */
#include "features/settings/hotkey_rules.h"

#include <QKeySequence>

namespace marlune {

HotkeyPress classifyHotkeyPress(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return HotkeyPress::cancel;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return HotkeyPress::pass;
    default:
      return HotkeyPress::record;
  }
}

QString hotkeyLabel(int key) {
  // Codes 0 and Key_unknown never reach QKeySequence; they take the same fallback as a label that
  // trims to nothing.
  const QString label = key == 0 || key == Qt::Key_unknown
                            ? QString()
                            : QKeySequence(key).toString(QKeySequence::NativeText).trimmed();
  return label.isEmpty() ? QStringLiteral("Unknown") : label;
}

}  // namespace marlune
