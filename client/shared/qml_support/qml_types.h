#pragma once

#include <QtQml/qqml.h>
#include "core/state/answer.h"
#include "core/state/async_value.h"

#include <QtQml/qqmlregistration.h>

namespace marlune {

// Views know an operation's answer by its type, so qmllint checks `then`.
struct AnswerQml {
  Q_GADGET
  QML_FOREIGN(marlune::Answer)
  QML_NAMED_ELEMENT(Answer)
  QML_UNCREATABLE("Answers come from operations")
};

// The QML side of every future and stream provider (`loading`, `hasValue`,
// `hasError`, `errorText`, `value`).
struct AsyncValueNotifierQml {
  Q_GADGET
  QML_FOREIGN(marlune::state::AsyncNotifierBase)
  QML_NAMED_ELEMENT(AsyncValueNotifier)
  QML_UNCREATABLE("Asynchronous values belong to the provider container")
};

}  // namespace marlune
