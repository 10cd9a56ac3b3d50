#pragma once

#include <functional>

namespace marlune {

// How the client ends on its own initiative (the update hand-over): start-up
// routes it through the session lifecycle guard, which lands pending token
// writes first. Without a route it exits the event loop.
void setApplicationExit(std::function<void(int exitCode)> exit);
void requestApplicationExit(int exitCode);

}  // namespace marlune
