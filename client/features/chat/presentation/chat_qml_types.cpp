/*
 * Works out each typing dot's size and opacity from one shared animation value, keeping no state.
 */
#include "features/chat/presentation/chat_qml_types.h"

#include <algorithm>
#include <cmath>

namespace marlune {

qreal TypingDots::scale(qreal value, int index) {
  qreal t = value - 0.2 * index;
  // Wraps into 0..1: value 0.1 at index 1 gives -0.1, then 0.9.
  t -= std::floor(t);
  const qreal s = t < 0.5 ? 1.0 + 0.8 * t : 1.4 - 0.8 * (t - 0.5);
  return std::clamp(s, 0.8, 1.4);
}

qreal TypingDots::opacity(qreal scale) {
  return 0.4 + 0.6 * std::clamp((scale - 0.8) / 0.6, 0.0, 1.0);
}

}  // namespace marlune
