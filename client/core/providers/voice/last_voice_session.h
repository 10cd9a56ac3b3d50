#pragma once

#include "core/state/notifier.h"
#include "core/utils/scheduler.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace marlune {
class SettingsStore;
}

namespace marlune::voice {

enum class LastVoiceSessionKind { channel, call };

// The last voice session the user joined, for the reconnect offer.
struct LastVoiceSession {
  static constexpr std::int64_t kRecentMs = 30 * 60 * 1000;

  LastVoiceSessionKind kind = LastVoiceSessionKind::channel;
  QString channelId;
  QString channelName;
  bool isStage = false;
  // Milliseconds since the Unix epoch.
  std::int64_t tsMillis = 0;

  // {"kind", "channelId", "channelName", "isStage", "tsMillis"}, in that order.
  QString toJson() const;
  // None unless the three texts and the integer time stamp are there, the
  // channel id is not empty and the kind is known; "isStage" counts only as
  // the JSON value true.
  static std::optional<LastVoiceSession> fromJson(const QString& text);
  bool operator==(const LastVoiceSession&) const = default;
};

// Remembers the last voice session under "last_voice_session" so that it
// survives a restart; recent for 30 minutes after its last refresh.
class LastVoiceSessionNotifier : public state::Notifier<std::optional<LastVoiceSession>> {
  Q_OBJECT
 public:
  static constexpr const char* kKey = "last_voice_session";
  using Clock = std::function<std::int64_t()>;

  // `now` defaults to the wall clock.
  explicit LastVoiceSessionNotifier(SettingsStore& store, Clock now = {},
                                    QObject* parent = nullptr);

  void setActive(LastVoiceSessionKind kind, const QString& channelId, const QString& channelName,
                 bool isStage = false);
  void touch();
  void clear();
  std::optional<LastVoiceSession> recentSession() const;

 private:
  void store();
  SettingsStore& store_;
  Clock now_;
};

// Keeps the last session's time stamp fresh while voice is connected: at once
// and every 60 s.
class VoiceSessionRefresherNotifier : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 60'000;

  VoiceSessionRefresherNotifier(LastVoiceSessionNotifier& last, Scheduler& scheduler,
                                QObject* parent = nullptr);
  ~VoiceSessionRefresherNotifier() override;
  // Follows the session's connected flag.
  void setConnected(bool connected);

 private:
  void tick();
  LastVoiceSessionNotifier& last_;
  Scheduler& scheduler_;
  Scheduler::TimerId timer_ = 0;
};

}  // namespace marlune::voice
