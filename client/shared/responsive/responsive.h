#pragma once

namespace marlune {

// Windows narrower than this many logical pixels use the narrow layout.
inline constexpr double kNarrowLayoutBreakpoint = 700;

// True when `windowWidth` is below the breakpoint; a width that is not a
// number counts as wide.
bool isMobile(double windowWidth);
// The call views' touch layout follows the same test.
bool useTouchCallLayout(double windowWidth);

}  // namespace marlune
