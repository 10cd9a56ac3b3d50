#pragma once

#include <QString>

namespace marlune {

// What the hotkey recorder does with a key-down while it records.
enum class HotkeyPress {
  cancel,  // Escape: stop recording, keep the binding
  pass,    // a modifier alone: not handled, recording goes on
  record,  // any other key: bind it
};
HotkeyPress classifyHotkeyPress(int key);

// The bound key as the recorder shows it: its label without surrounding
// spaces, or "Unknown" when that is empty.
QString hotkeyLabel(int key);

}  // namespace marlune
