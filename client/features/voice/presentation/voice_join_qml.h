/*
 * Lets QML reach the voice join object of the provider container. One type only makes the foreign
 * class known to QML, and the other follows the provider by its name and hands out the object with
 * its own type.
 */
#pragma once

#include "core/state/qml_providers.h"
#include "features/voice/state/voice_join.h"
#include "features/voice/state/voice_providers.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace marlune::voice {

struct VoiceJoinRoadQml {
  Q_GADGET
  QML_FOREIGN(marlune::voice::VoiceJoinRoad)
  QML_NAMED_ELEMENT(VoiceJoinRoad)
  QML_UNCREATABLE("The join road belongs to the provider container")
};

// `VoiceJoinRef { id: voiceJoin }`, then
// `voiceJoin.road.joinServerChannel(channelId, name, isStage)`.
class VoiceJoinRef : public marlune::state::ProviderRef {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(marlune::voice::VoiceJoinRoad* road READ road NOTIFY objectChanged)
 public:
  explicit VoiceJoinRef(QObject* parent = nullptr) : ProviderRef(parent) {
    setName(voiceJoinProvider.name());
  }
  // Null while the provider has no object or holds one of another type, since qobject_cast answers
  // null for both.
  VoiceJoinRoad* road() const { return qobject_cast<VoiceJoinRoad*>(object()); }
};

}  // namespace marlune::voice
