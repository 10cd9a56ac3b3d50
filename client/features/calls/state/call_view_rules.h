#pragma once

#include "core/providers/voice/call_view.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace marlune::calls {

// The direct call as the call view reads it.
struct CallParties {
  QString callerId, callerName, calleeId, calleeName;
  bool accepted = false;
};

// What the call view reads of the session, the user, the roster and the call.
struct CallViewInputs {
  std::optional<QString> signedInUserId;
  bool isConnected = false;
  bool isScreenSharing = false;
  bool isSpeaking = false;
  bool isVideoEnabled = false;
  std::optional<QString> currentChannelName;
  std::optional<QString> channelName;  // the channel the view was made with
  voice::CallLayoutSnapshot snapshot;
  std::optional<CallParties> call;
};

// What the header and the video area are given.
struct CallViewModelValues {
  QString localKey;
  std::vector<std::pair<QString, bool>> videoByUserId;  // insertion order
  QStringList screenShareUserIds;
  std::optional<QString> activeSpeakerId;
  QString title;
  int participantCount = 0;
  bool operator==(const CallViewModelValues&) const = default;
};
CallViewModelValues deriveCallView(const CallViewInputs& in);

enum class CallLayout { waiting, selfPreview, screenShare, speaker, directCall, grid };
CallLayout chooseCallLayout(const std::vector<std::pair<QString, bool>>& videoByUserId,
                            const QString& localUserId, const QStringList& screenShareUserIds,
                            bool speakerViewEnabled, bool hasActiveSpeaker);

// Where a tile sits in its layout.
enum class TileSlot { main, strip, pip, grid };

struct TileSpec {
  QString userId;
  TileSlot slot = TileSlot::grid;
  bool hasVideo = false;
  bool isActiveSpeaker = false;
  bool isMainTile = false;
  bool isScreenShare = false;
  bool showLabel = true;
  bool isLocal = false;
  bool operator==(const TileSpec&) const = default;
};

// The tiles of a layout in drawing order (the main tile first; the direct
// call's picture-in-picture last). The waiting view has none.
std::vector<TileSpec> layoutTiles(CallLayout layout,
                                  const std::vector<std::pair<QString, bool>>& videoByUserId,
                                  const QString& localUserId, const QStringList& screenShareUserIds,
                                  const std::optional<QString>& activeSpeakerId);

// Grid: columns for an inner width (tiles of at most 300 plus 8 of spacing),
// and the width of each.
int gridColumns(double innerWidth);
double gridTileWidth(double innerWidth, int columns);

enum class TileContent { initial, poppedOut, video, placeholder };
TileContent tileContent(bool hasVideo, bool isLocal, bool poppedOut, bool subscribed);

// The first character of the id upper-cased, "?" for none.
QString tileInitial(const QString& userId);
// Whole up to 8 characters, else the first 4, "..." and the last 4.
QString shortenUserId(const QString& userId);
// mm:ss below an hour, else h:mm:ss.
QString formatCallDuration(std::int64_t seconds);

// Ring i (0 or 1) of the waiting view's pulse at animation value `t` (0..1)
// in an area whose shorter side is `shortSide`.
struct PulseRing {
  double radius = 0;
  double opacity = 0;
};
PulseRing pulseRing(int index, double value, double shortSide);

// The placeholders' texts.
QString streamPlaceholderText(const QString& username, bool isScreenShare);
QString poppedOutText(const QString& username);

// The controls bar's buttons from the four flags it follows.
struct ControlButtonLook {
  QString icon;
  QString toolTip;
  bool danger = false;
  bool active = false;
  bool operator==(const ControlButtonLook&) const = default;
};
enum class ControlButton { microphone, deafen, camera, screenShare, settings };
ControlButtonLook controlButtonLook(ControlButton button, bool isMuted, bool isDeafened,
                                    bool isVideoEnabled, bool isScreenSharing);

// The stream menu's selectable entries, top to bottom.
enum class StreamMenuEntry { openPopout, returnToMain, stopWatching, loadStream, loadAndPopOut };
std::vector<StreamMenuEntry> streamMenuEntries(bool subscribed, bool poppedOut);
QString streamMenuLabel(StreamMenuEntry entry);

// The volume row: 0..2, steps of 0.1.
QString volumePercent(double volume);
QString volumeIcon(double volume);
QString userVolumeKey(const QString& userId);

// What the home screen does on a change of the voice session.
enum class HomeVoiceAction { startTimer, expand, reset };
struct HomeVoiceFacts {
  bool isConnected = false;
  bool isVideoEnabled = false;
  bool isScreenSharing = false;
};
std::vector<HomeVoiceAction> homeVoiceActions(const std::optional<HomeVoiceFacts>& previous,
                                              const HomeVoiceFacts& next,
                                              const voice::CallViewState& callView,
                                              bool callRingingOrAccepted);

}  // namespace marlune::calls
