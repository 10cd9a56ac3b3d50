#include "core/state/answer.h"

#include "core/utils/log.h"

#include <QCoreApplication>
#include <QJSEngine>

namespace marlune {

namespace {
const QString kAnswerTag = QStringLiteral("Answer");
}

const QString& Answer::cancelledText() {
  static const QString text = QStringLiteral("Operation cancelled");
  return text;
}

Answer::Answer(QObject* owner) : QObject(QCoreApplication::instance()), owner_(owner) {
  // Never the JavaScript engine's to collect; the answer deletes itself.
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
  if (owner != nullptr) {
    // Settled during the owner's destruction, delivered on the next turn.
    connect(owner, &QObject::destroyed, this, [this] {
      if (!settled_) {
        settled_ = true;
        failure_ = cancelledText();
        emit settledChanged();
        QMetaObject::invokeMethod(this, &Answer::deliver, Qt::QueuedConnection);
      }
    });
  }
}

void Answer::then(const QJSValue& ok, const QJSValue& fail) {
  ok_ = ok;
  fail_ = fail;
  taken_ = true;
  if (settled_) {
    QMetaObject::invokeMethod(this, &Answer::deliver, Qt::QueuedConnection);
  }
}

void Answer::succeed(QVariant value) {
  if (settled_) {
    return;
  }
  settled_ = true;
  value_ = std::move(value);
  afterSettle();
}

void Answer::fail(const std::exception_ptr& error) {
  failWith(errorText(error));
}

void Answer::failWith(QString text) {
  if (settled_) {
    return;
  }
  settled_ = true;
  failure_ = std::move(text);
  afterSettle();
}

void Answer::afterSettle() {
  emit settledChanged();
  if (taken_) {
    deliver();  // right where the operation ended, as a continuation
  } else {
    // Taken later in this turn (an operation that ended at once), or never.
    QMetaObject::invokeMethod(this, &Answer::deliver, Qt::QueuedConnection);
  }
}

void Answer::deliver() {
  if (!settled_ || delivered_) {
    return;
  }
  delivered_ = true;
  deleteLater();
  if (!taken_) {
    return;  // nobody asked for it in the turn it was given
  }
  const QJSValue callback = failure_ ? fail_ : ok_;
  ok_ = QJSValue();
  fail_ = QJSValue();
  if (!callback.isCallable()) {
    return;
  }
  QJSEngine* engine = qjsEngine(this);
  QJSValue argument;
  if (failure_) {
    argument = QJSValue(*failure_);
  } else if (engine != nullptr) {
    argument = engine->toScriptValue(value_);
  }
  const QJSValue result = callback.call({argument});
  if (result.isError()) {
    log(QStringLiteral("A view's answer callback failed"), kAnswerTag,
        {.error = result.toString()});
  }
}

}  // namespace marlune
