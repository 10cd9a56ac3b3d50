/*
 * Gives server event types their text form, which is a fixed prefix followed by the enumerator's
 * name.
 */
#include "core/models/servers/server_models.h"

namespace marlune::models {

QString serverEventTypeText(ServerEventType type) {
  // The starting value serves `created` and also a value outside the enum, which matches no case.
  const char* name = "created";
  switch (type) {
    case ServerEventType::created:
      break;
    case ServerEventType::updated:
      name = "updated";
      break;
    case ServerEventType::deleted:
      name = "deleted";
      break;
    case ServerEventType::memberJoined:
      name = "memberJoined";
      break;
    case ServerEventType::memberLeft:
      name = "memberLeft";
      break;
    case ServerEventType::memberUpdated:
      name = "memberUpdated";
      break;
  }
  return QStringLiteral("ServerEventType.") + QLatin1String(name);
}

}  // namespace marlune::models
