/*
 * Turns call and voice state into what the call screens draw, as functions that keep nothing
 * between calls. deriveCallView merges session flags, roster snapshot and direct call into one
 * ordered participant list; chooseCallLayout picks a layout from that list, and layoutTiles
 * expands the layout into tiles. The same list and local key have to be passed to both later
 * steps, because the local user is recognised by comparing ids. The remaining functions settle
 * sizes, texts, icons and menus, and homeVoiceActions compares two voice states to decide what the
 * home screen does.
 */
#include "features/calls/state/call_view_rules.h"

#include <algorithm>
#include <cmath>

namespace marlune::calls {

namespace {

using VideoMap = std::vector<std::pair<QString, bool>>;

// An id missing from the list reads as video off, so callers need not check for presence first.
bool hasVideoIn(const VideoMap& map, const QString& id) {
  for (const auto& [user, video] : map) {
    if (user == id) {
      return video;
    }
  }
  return false;
}

bool contains(const VideoMap& map, const QString& id) {
  return std::any_of(map.begin(), map.end(), [&](const auto& e) { return e.first == id; });
}

QString twoDigits(std::int64_t n) {
  return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

}  // namespace

CallViewModelValues deriveCallView(const CallViewInputs& in) {
  CallViewModelValues out;
  // Without a signed-in user the local participant still needs a key; "self" then marks the local
  // tile throughout the layout.
  out.localKey = in.signedInUserId.value_or(QStringLiteral("self"));
  const bool callerIsMe = in.call && in.signedInUserId && in.call->callerId == *in.signedInUserId;
  if (in.isConnected) {
    // The local entry goes in first, so a roster entry with the same id is skipped below and the
    // session's own flags win. Sharing the screen counts as having video.
    out.videoByUserId.emplace_back(out.localKey, in.isVideoEnabled || in.isScreenSharing);
    for (const auto& entry : in.snapshot.videoByUserId) {
      if (!contains(out.videoByUserId, entry.first)) {
        out.videoByUserId.push_back(entry);
      }
    }
    // The other party of an accepted call is listed even before the roster knows them. With an
    // empty snapshot the list then has two entries, which leads to the direct call layout instead
    // of the waiting view.
    if (in.signedInUserId && in.call && in.call->accepted) {
      const QString other = callerIsMe ? in.call->calleeId : in.call->callerId;
      if (!contains(out.videoByUserId, other)) {
        out.videoByUserId.emplace_back(other, false);
      }
    }
  }
  if (in.isScreenSharing) {
    out.screenShareUserIds << out.localKey;
  }
  // Whether the local user shares is decided by the session flag alone, so their id in the
  // snapshot is ignored and cannot appear twice.
  for (const QString& id : in.snapshot.screenShareUserIds) {
    if (id != out.localKey) {
      out.screenShareUserIds << id;
    }
  }
  out.activeSpeakerId =
      voice::resolveActiveSpeakerId(in.snapshot.activeSpeakerId, out.localKey, in.isSpeaking);
  // Both the user and the call are required, because without a user id callerIsMe is false and
  // cannot tell which name is the other party's.
  if (in.signedInUserId && in.call) {
    out.title =
        QStringLiteral("Call with ") + (callerIsMe ? in.call->calleeName : in.call->callerName);
  } else if (in.currentChannelName && !in.currentChannelName->isEmpty()) {
    out.title = *in.currentChannelName;
  } else if (in.channelName && !in.channelName->isEmpty()) {
    out.title = *in.channelName;
  } else {
    out.title = QStringLiteral("Voice Call");
  }
  // Counts the merged list, so it includes the local user and the added call partner, and is 0
  // while disconnected.
  out.participantCount = int(out.videoByUserId.size());
  return out;
}

// The order of the tests sets the priority: being alone comes first, then a single screen share,
// then the speaker view, then the number of people. Two sharers skip the screen share layout; with
// four people and an active speaker they get the speaker view if it is enabled, otherwise the
// grid.
CallLayout chooseCallLayout(const VideoMap& map, const QString& localUserId,
                            const QStringList& screenShareUserIds, bool speakerViewEnabled,
                            bool hasActiveSpeaker) {
  const std::size_t n = map.size();
  if (n == 0) {
    return CallLayout::waiting;
  }
  // A single entry that is not the local user passes this test and ends in the grid, or in the
  // screen share layout if there is one sharer.
  if (n == 1 && map.front().first == localUserId) {
    return map.front().second ? CallLayout::selfPreview : CallLayout::waiting;
  }
  if (screenShareUserIds.size() == 1) {
    return CallLayout::screenShare;
  }
  if (speakerViewEnabled && hasActiveSpeaker && n > 2) {
    return CallLayout::speaker;
  }
  if (n == 2) {
    return CallLayout::directCall;
  }
  return CallLayout::grid;
}

std::vector<TileSpec> layoutTiles(CallLayout layout, const VideoMap& map,
                                  const QString& localUserId, const QStringList& sharers,
                                  const std::optional<QString>& speaker) {
  std::vector<TileSpec> tiles;
  auto featured = [&](const QString& id) { return speaker && *speaker == id; };
  // Adds everyone but the featured user, in list order, so nobody appears both large and in the
  // strip.
  auto strip = [&](const QString& except) {
    for (const auto& [id, video] : map) {
      if (id != except) {
        tiles.push_back({.userId = id,
                         .slot = TileSlot::strip,
                         .hasVideo = video,
                         .isActiveSpeaker = featured(id),
                         .isLocal = id == localUserId});
      }
    }
  };
  switch (layout) {
    case CallLayout::waiting:
      break;
    case CallLayout::selfPreview:
      tiles.push_back({.userId = localUserId,
                       .slot = TileSlot::main,
                       .hasVideo = true,
                       .isActiveSpeaker = featured(localUserId),
                       .isMainTile = true,
                       .isLocal = true});
      break;
    case CallLayout::screenShare: {
      // value(0) yields an empty id for an empty list where indexing would be out of bounds.
      const QString sharer = sharers.value(0);
      tiles.push_back({.userId = sharer,
                       .slot = TileSlot::main,
                       .hasVideo = true,
                       .isMainTile = true,
                       .isScreenShare = true,
                       .isLocal = sharer == localUserId});
      strip(sharer);
      break;
    }
    case CallLayout::speaker: {
      const QString id = speaker.value_or(QString());
      tiles.push_back({.userId = id,
                       .slot = TileSlot::main,
                       .hasVideo = hasVideoIn(map, id),
                       .isActiveSpeaker = true,
                       .isMainTile = true,
                       .isLocal = id == localUserId});
      strip(id);
      break;
    }
    case CallLayout::directCall: {
      QString other;
      // Takes the first entry that is not the local user; if there is none, the main tile keeps an
      // empty id and shows no video.
      for (const auto& entry : map) {
        if (entry.first != localUserId) {
          other = entry.first;
          break;
        }
      }
      tiles.push_back({.userId = other,
                       .slot = TileSlot::main,
                       .hasVideo = hasVideoIn(map, other),
                       .isActiveSpeaker = featured(other),
                       .isMainTile = true});
      tiles.push_back({.userId = localUserId,
                       .slot = TileSlot::pip,
                       .hasVideo = hasVideoIn(map, localUserId),
                       .isActiveSpeaker = featured(localUserId),
                       .showLabel = false,
                       .isLocal = true});
      break;
    }
    case CallLayout::grid:
      for (const auto& [id, video] : map) {
        tiles.push_back({.userId = id,
                         .slot = TileSlot::grid,
                         .hasVideo = video,
                         .isActiveSpeaker = featured(id),
                         .isScreenShare = sharers.contains(id),
                         .isLocal = id == localUserId});
      }
      break;
  }
  return tiles;
}

// Each column accounts for 300 of tile and 8 of spacing. A width of 900 gives 900 / 308 = 2.92,
// rounded up to 3 columns; a width of 0 still gives one.
int gridColumns(double innerWidth) {
  return std::max(1, int(std::ceil(innerWidth / 308.0)));
}

// Spacing lies only between columns, so 3 columns take 16 from a width of 900 and leave about
// 294.7 for each tile. A width smaller than the spacing gives 0, not a negative size.
double gridTileWidth(double innerWidth, int columns) {
  columns = std::max(1, columns);
  return std::max(0.0, (innerWidth - 8.0 * (columns - 1)) / columns);
}

// Missing video outranks everything else. The local user's video is shown without a subscription
// and is never replaced by the popped-out notice.
TileContent tileContent(bool hasVideo, bool isLocal, bool poppedOut, bool subscribed) {
  if (!hasVideo) {
    return TileContent::initial;
  }
  if (poppedOut && !isLocal) {
    return TileContent::poppedOut;
  }
  if (subscribed || isLocal) {
    return TileContent::video;
  }
  return TileContent::placeholder;
}

QString tileInitial(const QString& userId) {
  return userId.isEmpty() ? QStringLiteral("?") : userId.left(1).toUpper();
}

QString shortenUserId(const QString& userId) {
  if (userId.size() <= 8) {
    return userId;
  }
  return userId.left(4) + QStringLiteral("...") + userId.right(4);
}

// Negative input counts as 0. For 3725 seconds h is 1, m is 62 - 60 = 2 and s is 3725 - 3720 = 5,
// giving "1:02:05".
QString formatCallDuration(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  const std::int64_t h = seconds / 3600;
  const std::int64_t m = seconds / 60 - 60 * h;
  const std::int64_t s = seconds - 60 * (seconds / 60);
  if (h == 0) {
    return twoDigits(m) + QLatin1Char(':') + twoDigits(s);
  }
  return QString::number(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(s);
}

// The rings run half a cycle apart, each growing from radius 48 to half the short side while
// fading from 0.4 to 0. Index 1 at value 0.75 wraps from 1.25 to 0.25, so a short side of 400
// gives radius 86 and opacity 0.3.
PulseRing pulseRing(int index, double value, double shortSide) {
  const double t = std::fmod(index * 0.5 + value, 1.0);
  return {48.0 + (shortSide / 2.0 - 48.0) * t, std::clamp(0.4 * (1.0 - t), 0.0, 1.0)};
}

QString streamPlaceholderText(const QString& username, bool isScreenShare) {
  return username + (isScreenShare ? QStringLiteral(" is sharing their screen")
                                   : QStringLiteral(" has video on"));
}

QString poppedOutText(const QString& username) {
  return username + QStringLiteral("'s stream is in a separate window");
}

ControlButtonLook controlButtonLook(ControlButton button, bool muted, bool deafened, bool video,
                                    bool sharing) {
  switch (button) {
    case ControlButton::microphone:
      // The third value is danger and the fourth active: muting and deafening set the first, a
      // running camera or share the second. The tooltip names what a click will do, not the
      // current state.
      return muted ? ControlButtonLook{"microphone-sensitivity-muted-symbolic", "Unmute", true}
                   : ControlButtonLook{"audio-input-microphone-symbolic", "Mute"};
    case ControlButton::deafen:
      return deafened ? ControlButtonLook{"audio-volume-muted-symbolic", "Undeafen", true}
                      : ControlButtonLook{"audio-headphones-symbolic", "Deafen"};
    case ControlButton::camera:
      return video ? ControlButtonLook{"camera-video-symbolic", "Stop Video", false, true}
                   : ControlButtonLook{"camera-disabled-symbolic", "Start Video"};
    case ControlButton::screenShare:
      return sharing ? ControlButtonLook{"process-stop-symbolic", "Stop Sharing", false, true}
                     : ControlButtonLook{"video-display-symbolic", "Share Screen"};
    case ControlButton::settings:
      return {"emblem-system-symbolic", "Settings"};
  }
  return {};
}

std::vector<StreamMenuEntry> streamMenuEntries(bool subscribed, bool poppedOut) {
  if (subscribed) {
    return {poppedOut ? StreamMenuEntry::returnToMain : StreamMenuEntry::openPopout,
            StreamMenuEntry::stopWatching};
  }
  return {StreamMenuEntry::loadStream, StreamMenuEntry::loadAndPopOut};
}

QString streamMenuLabel(StreamMenuEntry entry) {
  switch (entry) {
    case StreamMenuEntry::openPopout:
      return QStringLiteral("Open in separate window");
    case StreamMenuEntry::returnToMain:
      return QStringLiteral("Return to main window");
    case StreamMenuEntry::stopWatching:
      return QStringLiteral("Stop watching");
    case StreamMenuEntry::loadStream:
      return QStringLiteral("Load stream");
    case StreamMenuEntry::loadAndPopOut:
      return QStringLiteral("Load and pop out");
  }
  return {};
}

// Rounding matters because products such as 0.29 * 100 fall just under the whole number, and
// truncation would show 28%.
QString volumePercent(double volume) {
  // std::round rounds halves away from zero.
  return QString::number(std::llround(volume * 100.0)) + QLatin1Char('%');
}

QString volumeIcon(double volume) {
  if (volume == 0.0) {
    return QStringLiteral("audio-volume-muted-symbolic");
  }
  // Full volume, 1.0, already takes the high icon; low covers only what lies below it.
  return volume < 1.0 ? QStringLiteral("audio-volume-low-symbolic")
                      : QStringLiteral("audio-volume-high-symbolic");
}

QString userVolumeKey(const QString& userId) {
  return QStringLiteral("user_volume_") + userId;
}

// Works on transitions, with a missing previous state read as disconnected and without video. The
// timer and expand steps need a connected next state and reset a disconnected one, so reset is
// only ever returned alone.
std::vector<HomeVoiceAction> homeVoiceActions(const std::optional<HomeVoiceFacts>& previous,
                                              const HomeVoiceFacts& next,
                                              const voice::CallViewState& view,
                                              bool callRingingOrAccepted) {
  std::vector<HomeVoiceAction> actions;
  const bool wasConnected = previous && previous->isConnected;
  // A start time already present is kept, so the running duration does not jump back to zero.
  if (next.isConnected && !wasConnected && !view.callStartTime) {
    actions.push_back(HomeVoiceAction::startTimer);
  }
  // Camera and screen share count as one here: adding a share while the camera is on does not
  // expand the view again after the user collapsed it.
  const bool hadVideo = previous && (previous->isVideoEnabled || previous->isScreenSharing);
  const bool expandForVideo =
      next.isConnected && (next.isVideoEnabled || next.isScreenSharing) && !hadVideo;
  const bool expandForCall = next.isConnected && !wasConnected && callRingingOrAccepted;
  if (!view.isExpanded && (expandForVideo || expandForCall)) {
    actions.push_back(HomeVoiceAction::expand);
  }
  if (wasConnected && !next.isConnected) {
    actions.push_back(HomeVoiceAction::reset);
  }
  return actions;
}

}  // namespace marlune::calls
