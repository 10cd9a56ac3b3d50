/*
 * Turns voice state and measurements into the texts, colours and flags the views show, and turns
 * pressed keys into storable ids and back into names. The functions depend on their arguments
 * alone, and threshold chains are tested in order, so the first match decides. The key half is a
 * pair: pttKeyId places keys in separate number ranges and pttKeyName reads the same ranges back
 * through the shared kNamedKeys table, so the two must change together.
 */
#include "features/voice/state/voice_view_rules.h"

#include "core/providers/voice/voice_debug.h"
#include "features/games/services/game_detection_service.h"

#include <QKeySequence>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace marlune::voice {

QString fixedText(double value, int decimals) {
  // The 'f' format keeps trailing zeros: 3.5 with two decimals gives "3.50".
  return QString::number(value, 'f', decimals);
}

// Lower bounds belong to the band: 3.6 is "good", 3.59 is "fair". No rating gives an empty label
// and grey.
MosBand mosBand(std::optional<double> mos) {
  if (!mos) {
    return {QString(), QColor(0x9E9E9E)};
  }
  if (*mos >= 4.03) {
    return {QStringLiteral("excellent"), QColor(0x66BB6A)};
  }
  if (*mos >= 3.6) {
    return {QStringLiteral("good"), QColor(0x9CCC65)};
  }
  if (*mos >= 3.1) {
    return {QStringLiteral("fair"), QColor(0xFFCA28)};
  }
  if (*mos >= 2.58) {
    return {QStringLiteral("poor"), QColor(0xFF7043)};
  }
  return {QStringLiteral("bad"), QColor(0xEF5350)};
}

QString mosText(double mos) {
  // The band is chosen from the unrounded value, so 4.028 reads "4.03 / 4.5  good" although 4.03
  // itself is "excellent".
  return fixedText(mos, 2) + QStringLiteral(" / 4.5  ") + mosBand(mos).label;
}

std::optional<double> worstMos(const std::vector<InboundUserDebugStats>& inbound) {
  std::optional<double> worst;
  for (const auto& user : inbound) {
    // Users without a rating are skipped and don't count as bad: none, 3.9 and 3.2 give 3.2. The
    // result is none when nobody has a rating.
    if (user.mos && (!worst || *user.mos < *worst)) {
      worst = user.mos;
    }
  }
  return worst;
}

QColor pingColor(double rttMs) {
  // Upper bounds are exclusive: exactly 80 is already orange and exactly 150 is red.
  if (rttMs < 80) {
    return QColor(0x4CAF50);
  }
  if (rttMs < 150) {
    return QColor(0xFF9800);
  }
  return QColor(0xF44336);
}

// Units step by 1024: 1536 gives "1.5 KB". The unit is picked before rounding, so 1048575 reads
// "1024.0 KB". MB is the largest unit.
QString formatBytes(double bytes) {
  if (bytes < 1024) {
    return fixedText(bytes, 0) + QStringLiteral(" B");
  }
  if (bytes < 1048576) {
    return fixedText(bytes / 1024, 1) + QStringLiteral(" KB");
  }
  return fixedText(bytes / 1048576, 2) + QStringLiteral(" MB");
}

// Smaller numbers are louder, and upper bounds are inclusive: 20 is "loud", 21 is "normal speech".
QString dbovWord(int dbov) {
  if (dbov <= 20) {
    return QStringLiteral("loud");
  }
  if (dbov <= 45) {
    return QStringLiteral("normal speech");
  }
  if (dbov <= 80) {
    return QStringLiteral("quiet");
  }
  return QStringLiteral("near silence");
}

QString shortUserId(const QString& userId) {
  return userId.size() > 8 ? userId.left(8) + QStringLiteral("...") : userId;
}

double transportLossPercent(const VoiceDebugStats& stats) {
  // Before the first packet is sent the loss is zero, which avoids dividing by zero. 3 lost of 200
  // sent gives 1.5.
  return stats.packetsSent == 0 ? 0.0
                                : static_cast<double>(stats.transportLostPackets) /
                                      static_cast<double>(stats.packetsSent) * 100.0;
}

QString transportLossText(const std::optional<VoiceDebugStats>& stats) {
  if (!stats) {
    // Without statistics the text has no decimal, while a measured zero reads "0.0%".
    return QStringLiteral("0%");
  }
  return fixedText(transportLossPercent(*stats), 1) + QStringLiteral("%");
}

QString popoverLossText(const std::optional<VoiceDebugStats>& stats) {
  if (!stats) {
    // Here missing statistics stay distinct from a measured loss of zero.
    return QStringLiteral("--");
  }
  return fixedText(transportLossPercent(*stats), 1) + QStringLiteral("%");
}

bool popoverLossAlarming(const std::optional<VoiceDebugStats>& stats) {
  // Strictly above 5, on the unrounded value: 5.0 doesn't alarm, while 5.04 does although it is
  // shown as "5.0%".
  return stats && transportLossPercent(*stats) > 5.0;
}

E2eKeyEntry e2eKeyEntry(const std::optional<QString>& channelId,
                        const std::optional<QString>& cacheFingerprint, int cacheVersion,
                        const std::optional<QString>& mediaFingerprint, bool isConnected,
                        bool isStage) {
  const bool inChannel = channelId && !channelId->isEmpty();
  // Outside a channel the cached fingerprint and version are ignored, but the media one is still
  // shown. In a channel with cache "ab12", version 3 and no media key the text is "ab12 → --  v3".
  const QString cache = inChannel && cacheFingerprint ? *cacheFingerprint : QStringLiteral("--");
  const QString media = mediaFingerprint ? *mediaFingerprint : QStringLiteral("--");
  E2eKeyEntry entry;
  entry.text = cache + QStringLiteral(" → ") + media + QStringLiteral("  v") +
               QString::number(inChannel ? cacheVersion : 0);
  // A missing media key counts as an error just for a connected, non-stage channel; while
  // connecting it may still arrive.
  entry.error = inChannel && isConnected && !isStage && !mediaFingerprint;
  return entry;
}

std::vector<QPointF> sparklinePoints(const std::vector<double>& samples, double width,
                                     double height) {
  std::vector<QPointF> points;
  if (samples.empty()) {
    return points;
  }
  // The floor of 0.001 keeps `top` above zero, which also keeps the clamp's range below valid.
  // With samples 10, 20, 30, width 100 and height 40, the span is 20 and the points are (0,40),
  // (50,20), (100,0).
  const double top = std::max(*std::max_element(samples.begin(), samples.end()), 0.001);
  const double bottom = std::clamp(*std::min_element(samples.begin(), samples.end()), 0.0, top);
  // Equal samples would give a span of zero; with the floor they are drawn as a line along the
  // bottom edge.
  const double span = std::max(top - bottom, 0.001);
  const std::size_t n = samples.size();
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A single sample goes in the middle, because n - 1 would be a zero divisor.
    const double x =
        n == 1 ? width / 2 : static_cast<double>(i) / static_cast<double>(n - 1) * width;
    points.emplace_back(x, height - (samples[i] - bottom) / span * height);
  }
  return points;
}

EncryptionBadge encryptionBadge(bool isStage, std::optional<std::uint64_t> mlsEpoch) {
  if (isStage) {
    return EncryptionBadge::notEncrypted;
  }
  // Presence decides, not the number: epoch 0 counts as encrypted. Stage mode is tested first and
  // wins over any epoch.
  return mlsEpoch ? EncryptionBadge::encrypted : EncryptionBadge::securing;
}

QString encryptionBadgeText(EncryptionBadge badge, bool popover) {
  switch (badge) {
    case EncryptionBadge::encrypted:
      return popover ? QStringLiteral("E2E Encrypted") : QStringLiteral("End-to-end encrypted");
    case EncryptionBadge::securing:
      return QStringLiteral("Securing voice connection…");
    case EncryptionBadge::notEncrypted:
      break;
  }
  return popover ? QStringLiteral("Not encrypted") : QStringLiteral("Not end-to-end encrypted");
}

// Sorting the by-value copy makes the key independent of order and leaves the caller's list alone:
// channel "7" with b, a or a, b gives "7|a,b".
QString rosterKey(const QString& channelId, QStringList participantIds) {
  std::sort(participantIds.begin(), participantIds.end());
  return channelId + QStringLiteral("|") + participantIds.join(QLatin1Char(','));
}

QString privacyStatusLine(const std::optional<QString>& error, bool loading, bool alone) {
  if (error) {
    return *error;
  }
  if (loading) {
    return QStringLiteral("Computing privacy code…");
  }
  if (alone) {
    return QStringLiteral("You are the only one in this call.");
  }
  return QStringLiteral("Waiting for key exchange…");
}

QString compactPrivacyCode(const QString& code) {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  QString out = code;
  return out.remove(whitespace);
}

QString epochText(std::optional<std::uint64_t> epoch) {
  return epoch ? QString::number(*epoch) : QStringLiteral("not converged");
}

ChipLayout chipLayout(bool isConnected, const std::optional<QString>& connectingPhase) {
  // Connected wins over a phase text that is still set, since a join clears that text at its very
  // end.
  if (isConnected) {
    return ChipLayout::connected;
  }
  return connectingPhase ? ChipLayout::connecting : ChipLayout::hidden;
}

QString voiceStatusLine(bool isMuted, bool isDeafened, const QString& description,
                        const QString& presence, bool signedIn) {
  // The order is the priority: muted hides deafened, and both hide the user's own description. An
  // unrecognised presence ends as "Online".
  if (isMuted) {
    return QStringLiteral("Muted");
  }
  if (isDeafened) {
    return QStringLiteral("Deafened");
  }
  if (!description.isEmpty()) {
    return description;
  }
  if (!signedIn) {
    return QStringLiteral("Online");
  }
  if (presence == QLatin1String("away")) {
    return QStringLiteral("Away");
  }
  if (presence == QLatin1String("busy")) {
    return QStringLiteral("Busy");
  }
  if (presence == QLatin1String("offline")) {
    return QStringLiteral("Invisible");
  }
  return QStringLiteral("Online");
}

std::optional<GoLiveGame> pickGoLiveGame(const std::vector<games::DetectedGame>& games) {
  for (const auto& game : games) {
    // List order decides among several games; one without a window handle is passed over.
    if (game.windowHandle) {
      return GoLiveGame{game.entry.id, game.entry.name, *game.windowHandle};
    }
  }
  return std::nullopt;
}

QString goLiveLabel(const QString& gameName) {
  return QStringLiteral("Go Live · ") + gameName;
}

bool bannerShown(bool dismissed, bool running, bool hasRecentSession, bool isConnected) {
  return !dismissed && !running && hasRecentSession && !isConnected;
}

QString bannerText(bool isCall, const QString& channelName) {
  return (isCall ? QStringLiteral("Rejoin call with ") : QStringLiteral("Reconnect to ")) +
         channelName + QStringLiteral("?");
}

bool autoRejoinDue(std::optional<int> previous, int next) {
  // The first reading has no previous value and doesn't trigger. 2 to 3 does; a counter falling
  // from 3 to 0 does not.
  return previous && next > *previous;
}

QString ribbonTitle(const std::optional<QString>& channelName) {
  return channelName ? *channelName : QStringLiteral("Voice connected");
}

bool levelMoved(double shown, double next) {
  // The tolerance lets a step of 0.01 count despite binary rounding: 0.06 - 0.05 comes out
  // slightly below 0.01.
  return std::abs(next - shown) >= 0.01 - 1e-12;
}

std::vector<QColor> levelMeterStops(double level, const QColor& primary) {
  // Three stops at every level, with strict limits: 0.8 turns just the middle one orange, and 0.95
  // also turns the last one red.
  return {primary, level > 0.7 ? QColor(0xFF9800) : primary,
          level > 0.9 ? QColor(0xF44336) : primary};
}

double thresholdMarkerX(double threshold, double width) {
  return threshold * width - 1;
}

QString pttSubtitle(bool enabled, std::int64_t key) {
  return enabled ? QStringLiteral("Hold ") + pttKeyName(key) + QStringLiteral(" to talk")
                 : QStringLiteral("Voice activation is active");
}

namespace {

// Two to the power 32, far above the last Unicode code point 0x10FFFF, so these ids can't collide
// with character ids.
constexpr std::int64_t kUnprintable = 0x100000000;

// One row serves both directions: pttKeyId searches by qtKey, pttKeyName by id. Return and Enter
// share an id, so either key matches a stored "Enter".
struct NamedKey {
  int qtKey;
  std::int64_t id;
  const char* name;
};

// Keys that are not characters, by their stored ids.
constexpr std::array kNamedKeys = {
    NamedKey{Qt::Key_Backspace, kUnprintable + 0x08, "Backspace"},
    NamedKey{Qt::Key_Tab, kUnprintable + 0x09, "Tab"},
    NamedKey{Qt::Key_Return, kUnprintable + 0x0d, "Enter"},
    NamedKey{Qt::Key_Enter, kUnprintable + 0x0d, "Enter"},
    NamedKey{Qt::Key_Escape, kUnprintable + 0x1b, "Escape"},
    NamedKey{Qt::Key_Delete, kUnprintable + 0x7f, "Delete"},
    NamedKey{Qt::Key_CapsLock, kUnprintable + 0x104, "Caps Lock"},
    NamedKey{Qt::Key_Down, kUnprintable + 0x301, "Arrow Down"},
    NamedKey{Qt::Key_Left, kUnprintable + 0x302, "Arrow Left"},
    NamedKey{Qt::Key_Right, kUnprintable + 0x303, "Arrow Right"},
    NamedKey{Qt::Key_Up, kUnprintable + 0x304, "Arrow Up"},
    NamedKey{Qt::Key_End, kUnprintable + 0x305, "End"},
    NamedKey{Qt::Key_Home, kUnprintable + 0x306, "Home"},
    NamedKey{Qt::Key_PageDown, kUnprintable + 0x307, "Page Down"},
    NamedKey{Qt::Key_PageUp, kUnprintable + 0x308, "Page Up"},
    NamedKey{Qt::Key_Insert, kUnprintable + 0x407, "Insert"},
};

// X11 keysyms and the xkb keycodes (evdev + 8) both servers report.
constexpr std::uint32_t kSymShiftL = 0xffe1, kSymShiftR = 0xffe2, kSymControlL = 0xffe3,
                        kSymControlR = 0xffe4, kSymMetaL = 0xffe7, kSymMetaR = 0xffe8,
                        kSymAltL = 0xffe9, kSymAltR = 0xffea, kSymSuperL = 0xffeb,
                        kSymSuperR = 0xffec;
// Evdev number plus 8, for example right Shift 54 + 8 = 62. Left-hand codes aren't needed, because
// left is the fallback.
constexpr std::uint32_t kCodeControlR = 105, kCodeShiftR = 62, kCodeAltR = 108, kCodeMetaR = 134;

// Qt gives both sides of a modifier the same key value, so the side comes from the keysym, or from
// the keycode when the keysym is neither one. For Control, keysym 0 with code 105 gives right; a
// left keysym wins over a right keycode.
std::int64_t sided(std::uint32_t sym, std::uint32_t code, std::uint32_t symLeft,
                   std::uint32_t symRight, std::uint32_t codeRight, std::int64_t left,
                   std::int64_t right) {
  if (sym == symRight) {
    return right;
  }
  if (sym == symLeft) {
    return left;
  }
  return code == codeRight ? right : left;
}

}  // namespace

std::int64_t pttKeyId(int qtKey, std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey) {
  const std::uint32_t sym = nativeVirtualKey;
  const std::uint32_t code = nativeScanCode;
  switch (qtKey) {
    // Zero stands for a press that names no key.
    case 0:
    case Qt::Key_unknown:
      return 0;
    case Qt::Key_Control:
      return sided(sym, code, kSymControlL, kSymControlR, kCodeControlR, kKeyControlLeft,
                   kKeyControlRight);
    case Qt::Key_Shift:
      return sided(sym, code, kSymShiftL, kSymShiftR, kCodeShiftR, kKeyShiftLeft, kKeyShiftRight);
    case Qt::Key_Alt:
      return sided(sym, code, kSymAltL, kSymAltR, kCodeAltR, kKeyAltLeft, kKeyAltRight);
    case Qt::Key_AltGr:
      return kKeyAltRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      // The same rule as sided(), written out because two keysym pairs, Super and Meta, are
      // accepted and Qt may already name the side.
      if (qtKey == Qt::Key_Super_R || sym == kSymSuperR || sym == kSymMetaR ||
          (sym != kSymSuperL && sym != kSymMetaL && code == kCodeMetaR)) {
        return kKeyMetaRight;
      }
      return kKeyMetaLeft;
    default:
      break;
  }
  for (const auto& named : kNamedKeys) {
    if (named.qtKey == qtKey) {
      return named.id;
    }
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
    // Qt numbers the function keys in a row, so F5 becomes offset 0x801 + 4 = 0x805.
    return kUnprintable + 0x801 + (qtKey - Qt::Key_F1);
  }
  if (qtKey >= 0x20 && qtKey <= 0xff) {
    // Qt reports letters by their capital, so A (0x41) is stored as 0x61.
    return QChar(static_cast<char16_t>(qtKey)).toLower().unicode();
  }
  // Whatever is left keeps its Qt value, shifted by kQtKeyPlane; pttKeyName subtracts it again.
  return kQtKeyPlane + qtKey;
}

// Left and right modifiers share a name, so the text can't be turned back into an id. Space is
// named here because its character would show as blank.
QString pttKeyName(std::int64_t keyId) {
  switch (keyId) {
    case 0x20:
      return QStringLiteral("Space");
    case kKeyControlLeft:
    case kKeyControlRight:
      return QStringLiteral("Ctrl");
    case kKeyShiftLeft:
    case kKeyShiftRight:
      return QStringLiteral("Shift");
    case kKeyAltLeft:
    case kKeyAltRight:
      return QStringLiteral("Alt");
    case kKeyMetaLeft:
    case kKeyMetaRight:
      return QStringLiteral("Meta");
    case 0x60:
      return QStringLiteral("`");
    default:
      break;
  }
  for (const auto& named : kNamedKeys) {
    if (named.id == keyId) {
      return QString::fromLatin1(named.name);
    }
  }
  if (keyId >= kUnprintable + 0x801 && keyId < kUnprintable + 0x801 + 24) {
    // Subtracts 0x800, not 0x801, so that counting starts at one: offset 0x805 gives "F5".
    return QStringLiteral("F") + QString::number(keyId - kUnprintable - 0x800);
  }
  if (keyId > 0x20 && keyId < 0x110000) {
    const auto point = static_cast<char32_t>(keyId);
    // Undoes the lower-casing for display: 0x61 shows as "A". Upper-casing can lengthen the text,
    // as 0xdf becomes "SS".
    return QString::fromUcs4(&point, 1).toUpper();
  }
  // The upper bound keeps the difference within 32 bits for the cast to int.
  if (keyId > kQtKeyPlane && keyId < kQtKeyPlane + 0x100000000) {
    return QKeySequence(static_cast<int>(keyId - kQtKeyPlane)).toString(QKeySequence::NativeText);
  }
  // An id outside the ranges above still gets a label, its number in hexadecimal.
  return QStringLiteral("Key ") + QString::number(keyId, 16);
}

}  // namespace marlune::voice
