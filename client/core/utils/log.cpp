/*
 * Formats log entries for two destinations and turns exceptions into text for them. An entry is
 * written to stderr first, with its whole stack trace, and then goes to the file logger in a
 * shorter form if a logger instance exists. Qt's own messages take another route: an installed
 * handler passes them to the handler it replaced and then copies them to the same file logger.
 */
#include "core/utils/log.h"

#include "core/services/file_logger.h"

#include <cstdio>

namespace marlune {

void writeDeveloperLog(const QString& message, const QString& tag, int level,
                       const std::optional<QString>& error,
                       const std::optional<QString>& stackTrace) {
  QString text = QStringLiteral("[%1] ").arg(tag.isEmpty() ? QStringLiteral("log") : tag);
  // Level 0 adds no number, so level 900 with tag "auth" starts "[auth] (900) " and level 0 starts
  // "[auth] ". The message is appended after the placeholders are filled, so a "%1" inside it
  // stays as typed.
  if (level != 0) {
    text += QStringLiteral("(%1) ").arg(level);
  }
  text += message;
  if (error) {
    text += QStringLiteral("\n  error: ") + *error;
  }
  if (stackTrace) {
    text += QStringLiteral("\n  stack: ") + *stackTrace;
  }
  text += QLatin1Char('\n');
  const QByteArray bytes = text.toUtf8();
  // The byte count is passed explicitly, so a message with an embedded NUL is still written whole.
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void log(const QString& message, const QString& tag, const LogArgs& args) {
  writeDeveloperLog(message, tag, args.level, args.error, args.stackTrace);

  FileLogger* logger = FileLogger::instance();
  if (logger == nullptr) {
    return;
  }
  QString text = message;
  if (args.error) {
    text += QStringLiteral(" | error=") + *args.error;
  }
  if (args.stackTrace) {
    // indexOf gives -1 when there is no line break, and then the whole trace is kept; "a\nb" is
    // cut to "a".
    const qsizetype lineEnd = args.stackTrace->indexOf(QLatin1Char('\n'));
    text += QStringLiteral(" | stack=") +
            (lineEnd < 0 ? *args.stackTrace : args.stackTrace->left(lineEnd));
  }
  logger->log(tag.isEmpty() ? QStringLiteral("app") : tag, text, args.level);
}

QString errorText(const std::exception& e) {
  return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined behaviour, so the empty case must be answered
  // before the try block.
  if (!e) {
    return QStringLiteral("unknown error");
  }
  try {
    // An exception_ptr does not reveal its type, so it is rethrown here and sorted by the catch
    // clauses.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (const QString& s) {
    return s;
  } catch (const char* s) {
    return QString::fromUtf8(s);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace marlune

#include <QtGlobal>

namespace marlune {
namespace {
QtMessageHandler previousHandler = nullptr;

void copyDebugPrint(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  }
  // Only a null string is dropped; an empty but non-null message still reaches the file.
  if (message.isNull()) {
    return;
  }
  if (FileLogger* logger = FileLogger::instance()) {
    logger->log(QStringLiteral("debug"), message, 0);
  }
}
}  // namespace

void installDebugPrintCopy() {
  QtMessageHandler previous = qInstallMessageHandler(copyDebugPrint);
  // On a repeated call Qt hands back copyDebugPrint itself. Storing that would make the handler
  // call itself without end, so the handler saved first is kept.
  if (previous != copyDebugPrint) {
    previousHandler = previous;
  }
}

}  // namespace marlune
