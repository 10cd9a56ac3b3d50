#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace marlune::games {
struct DetectedGame;
}

namespace marlune::voice {

struct InboundUserDebugStats;
struct VoiceDebugStats;

// The decisions of the voice views (controls, banner, ribbon, audio sheet,
// push-to-talk dialog, debug panel and popover), each a pure function.

// --- Figures --------------------------------------------------------------

// Fixed-point with exactly `decimals` digits after the point.
QString fixedText(double value, int decimals);

struct MosBand {
  QString label;  // empty without a MOS
  QColor color;
};
// The first band whose lower bound the value reaches; grey without a value.
MosBand mosBand(std::optional<double> mos);
// "4.12 / 4.5  excellent".
QString mosText(double mos);
// The lowest MOS of the incoming streams (the first of equals), none without any.
std::optional<double> worstMos(const std::vector<InboundUserDebugStats>& inbound);

// Green below 80 ms, orange below 150 ms, red from 150 ms.
QColor pingColor(double rttMs);
// "1023 B", "1.0 KB", "1.00 MB".
QString formatBytes(double bytes);
// The word for a peak level in dBov: loud, normal speech, quiet, near silence.
QString dbovWord(int dbov);
// A user id cut to its first 8 characters and "..." when longer.
QString shortUserId(const QString& userId);
// Transport loss in percent, 0 without packets sent.
double transportLossPercent(const VoiceDebugStats& stats);
// The Transport tab's "Packet Loss": "0%" before the first reading.
QString transportLossText(const std::optional<VoiceDebugStats>& stats);
// The popover's "Packet Loss": "--" before the first reading; red above 5 %.
QString popoverLossText(const std::optional<VoiceDebugStats>& stats);
bool popoverLossAlarming(const std::optional<VoiceDebugStats>& stats);

struct E2eKeyEntry {
  QString text;
  bool error = false;
};
// "E2E Key (cache → FFI)": both fingerprints and the cached version. The key
// cache holds the direct-message key and the engines the agreed media key, so
// the two differ by design: the error colour marks only a connected, non-stage
// session without a media key.
E2eKeyEntry e2eKeyEntry(const std::optional<QString>& channelId,
                        const std::optional<QString>& cacheFingerprint, int cacheVersion,
                        const std::optional<QString>& mediaFingerprint, bool isConnected,
                        bool isStage);

// The sparkline's points on a W × H canvas (see SparklineGraph).
std::vector<QPointF> sparklinePoints(const std::vector<double>& samples, double width,
                                     double height);

// --- Encryption -----------------------------------------------------------

enum class EncryptionBadge { encrypted, securing, notEncrypted };
// Stage audio is not encrypted; otherwise encrypted once an epoch is reached.
EncryptionBadge encryptionBadge(bool isStage, std::optional<std::uint64_t> mlsEpoch);
QString encryptionBadgeText(EncryptionBadge badge, bool popover);

// "channelId|a,b,c" of the sorted participant ids.
QString rosterKey(const QString& channelId, QStringList participantIds);
// The privacy code's status line without a code.
QString privacyStatusLine(const std::optional<QString>& error, bool loading, bool alone);
// The code with every run of white space removed.
QString compactPrivacyCode(const QString& code);
QString epochText(std::optional<std::uint64_t> epoch);

// --- Voice controls -------------------------------------------------------

enum class ChipLayout { hidden, connecting, connected };
ChipLayout chipLayout(bool isConnected, const std::optional<QString>& connectingPhase);
// The line under the user's name.
QString voiceStatusLine(bool isMuted, bool isDeafened, const QString& description,
                        const QString& presence, bool signedIn);

// The game "Go Live" offers: the first, in detection order, with a window.
struct GoLiveGame {
  QString id;
  QString name;
  std::int64_t windowHandle = 0;
  bool operator==(const GoLiveGame&) const = default;
};
std::optional<GoLiveGame> pickGoLiveGame(const std::vector<games::DetectedGame>& games);
QString goLiveLabel(const QString& gameName);

// --- Banner and ribbon ----------------------------------------------------

bool bannerShown(bool dismissed, bool running, bool hasRecentSession, bool isConnected);
QString bannerText(bool isCall, const QString& channelName);
// An automatic rejoin is due when the counter rose from a known value.
bool autoRejoinDue(std::optional<int> previous, int next);
QString ribbonTitle(const std::optional<QString>& channelName);

// --- Audio sheet ----------------------------------------------------------

// A level is redrawn when it moved by 0.01 or more.
bool levelMoved(double shown, double next);
// The meter's three gradient stops at a level.
std::vector<QColor> levelMeterStops(double level, const QColor& primary);
// The threshold marker's left edge on a bar of `width` pixels.
double thresholdMarkerX(double threshold, double width);
QString pttSubtitle(bool enabled, std::int64_t key);

// --- Push-to-talk keys ----------------------------------------------------

inline constexpr std::int64_t kKeyControlLeft = 0x200000100;
inline constexpr std::int64_t kKeyControlRight = 0x200000101;
inline constexpr std::int64_t kKeyShiftLeft = 0x200000102;
inline constexpr std::int64_t kKeyShiftRight = 0x200000103;
inline constexpr std::int64_t kKeyAltLeft = 0x200000104;
inline constexpr std::int64_t kKeyAltRight = 0x200000105;
inline constexpr std::int64_t kKeyMetaLeft = 0x200000106;
inline constexpr std::int64_t kKeyMetaRight = 0x200000107;
// Keys the stored numbering does not name: this plane plus the Qt key.
inline constexpr std::int64_t kQtKeyPlane = 0x1100000000;

// The stored id of a key event: the Qt key with the native scan code and
// keysym (X11 and Wayland alike), which tell left and right modifiers apart.
// Printable keys are their lower-case code point. 0 for no key.
std::int64_t pttKeyId(int qtKey, std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey);
// The key's name for the dialog and the sheet.
QString pttKeyName(std::int64_t keyId);

}  // namespace marlune::voice
