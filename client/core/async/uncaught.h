#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <type_traits>

namespace marlune {

// The client's handler for errors nothing else caught (the guarded zone of
// start-up): writes an "UncaughtError" entry at level 1000 when the file
// logger is open — the error's text, a line break, the stack trace — and
// shows nothing. Always echoed on the developer console.
void reportUncaughtError(const std::exception_ptr& error, const QString& stackTrace);

// The call stack of the caller, one frame a line, for reports of errors whose
// origin carried none.
QString currentStackTrace(int skipFrames = 1);

// Runs `body`, routing any exception to reportUncaughtError. For timer and
// slot bodies, which must never let an exception reach the Qt event loop.
void runGuarded(const std::function<void()>& body) noexcept;

// Wraps a callable so that calling it runs it guarded:
//   connect(timer, &QTimer::timeout, this, guarded([this] { tick(); }));
// Arguments the callable does not take (a signal's extras) are dropped.
template <typename F>
auto guarded(F&& f) {
  return [fn = std::forward<F>(f)](auto&&... args) mutable noexcept {
    runGuarded([&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>) {
        fn(std::forward<decltype(args)>(args)...);
      } else {
        fn();
      }
    });
  };
}

// Test hook: replaces the handler (nullptr restores the default).
using UncaughtErrorHandler = std::function<void(const std::exception_ptr&, const QString&)>;
void setUncaughtErrorHandlerForTesting(UncaughtErrorHandler handler);

}  // namespace marlune
