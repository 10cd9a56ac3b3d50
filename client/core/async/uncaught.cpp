/*
 * Exceptions caught by runGuarded go, with a stack trace, to reportUncaughtError, which hands them
 * to the replacement handler if one is set and otherwise writes them to the developer log and any
 * file logger.
 */
#include "core/async/uncaught.h"

#include "core/services/file_logger.h"
#include "core/utils/log.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace marlune {
namespace {

UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

}  // namespace

void setUncaughtErrorHandlerForTesting(UncaughtErrorHandler handler) {
  handlerSlot() = std::move(handler);
}

QString currentStackTrace(int skipFrames) {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // The array and its strings share one malloc block, so a single free releases both.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  QString text;
  if (!symbols) {
    return text;
  }
  // Numbering restarts after the skipped frames: with skipFrames 1, frame 1 prints as #0.
  for (int i = skipFrames; i < count; ++i) {
    if (!text.isEmpty()) {
      text += QLatin1Char('\n');
    }
    text += QStringLiteral("#%1 ").arg(i - skipFrames) + QString::fromLocal8Bit(symbols.get()[i]);
  }
  return text;
}

void reportUncaughtError(const std::exception_ptr& error, const QString& stackTrace) {
  if (const auto& handler = handlerSlot()) {
    handler(error, stackTrace);
    return;
  }
  const QString text = errorText(error);
  writeDeveloperLog(text, QStringLiteral("UncaughtError"), 1000, std::nullopt,
                    stackTrace.isEmpty() ? std::nullopt : std::optional<QString>(stackTrace));
  if (FileLogger* logger = FileLogger::instance()) {
    logger->log(QStringLiteral("UncaughtError"), text + QLatin1Char('\n') + stackTrace, 1000);
  }
}

void runGuarded(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    // The stack has already unwound to this handler, so the trace shows who called runGuarded, not
    // where body threw.
    reportUncaughtError(std::current_exception(), currentStackTrace(2));
  }
}

}  // namespace marlune
