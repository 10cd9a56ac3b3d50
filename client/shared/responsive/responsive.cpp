/*
 * Sorts window widths into narrow and wide.
 */
#include "shared/responsive/responsive.h"

#include <cmath>

namespace marlune {

bool isMobile(double windowWidth) {
  // The bound is exclusive: 699.5 is narrow, 700 is wide.
  return !std::isnan(windowWidth) && windowWidth < kNarrowLayoutBreakpoint;
}

bool useTouchCallLayout(double windowWidth) {
  return isMobile(windowWidth);
}

}  // namespace marlune
