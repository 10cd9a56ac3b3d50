/*
 * Remembers the last voice session across restarts as one JSON text in the settings store. The
 * constructor loads it; setActive, touch and clear change the state first and then write it
 * through store(). While connected, the refresher calls touch on a repeating timer, so
 * recentSession measures age from the last refresh and not from the start of the session.
 */
#include "core/providers/voice/last_voice_session.h"

#include "core/storage/settings_store.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

namespace marlune::voice {

QString LastVoiceSession::toJson() const {
  nlohmann::ordered_json out;
  out["kind"] = kind == LastVoiceSessionKind::call ? "call" : "channel";
  out["channelId"] = channelId.toStdString();
  out["channelName"] = channelName.toStdString();
  out["isStage"] = isStage;
  out["tsMillis"] = tsMillis;
  return QString::fromStdString(out.dump());
}

std::optional<LastVoiceSession> LastVoiceSession::fromJson(const QString& text) {
  // With exceptions turned off, bad text gives a discarded value, which is not an object and so
  // ends in none.
  const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!json.is_object()) {
    return std::nullopt;
  }
  // Null for a missing key and for a value that is not a string, since get<std::string>() would
  // throw on another type.
  const auto text_ = [&](const char* key) -> const nlohmann::json* {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* kind = text_("kind");
  const auto* id = text_("channelId");
  const auto* name = text_("channelName");
  const auto ts = json.find("tsMillis");
  // The time must be a JSON integer: 1700.5 and "1700" are both refused.
  if (!kind || !id || !name || ts == json.end() || !ts->is_number_integer()) {
    return std::nullopt;
  }
  LastVoiceSession out;
  const auto kindText = kind->get<std::string>();
  if (kindText == "channel") {
    out.kind = LastVoiceSessionKind::channel;
  } else if (kindText == "call") {
    out.kind = LastVoiceSessionKind::call;
  } else {
    return std::nullopt;
  }
  out.channelId = QString::fromStdString(id->get<std::string>());
  // An empty id makes the session unusable, whereas an empty name is accepted.
  if (out.channelId.isEmpty()) {
    return std::nullopt;
  }
  out.channelName = QString::fromStdString(name->get<std::string>());
  const auto stage = json.find("isStage");
  // Unlike the fields above, this one is optional: missing or not a boolean reads as false.
  out.isStage = stage != json.end() && stage->is_boolean() && stage->get<bool>();
  // A number too large for 64 signed bits is capped instead of wrapping to a negative time:
  // 9223372036854775808 becomes 9223372036854775807.
  out.tsMillis = ts->is_number_unsigned() && ts->get<std::uint64_t>() > INT64_MAX
                     ? INT64_MAX
                     : ts->get<std::int64_t>();
  return out;
}

// An empty clock is replaced by the system's milliseconds since the epoch, so now_ can be called
// without a test.
LastVoiceSessionNotifier::LastVoiceSessionNotifier(SettingsStore& store, Clock now, QObject* parent)
    : state::Notifier<std::optional<LastVoiceSession>>(std::nullopt, parent),
      store_(store),
      now_(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
  const QString key = QString::fromLatin1(kKey);
  if (!store_.contains(key)) {
    return;
  }
  const QString text = store_.getString(key);
  const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (json.is_discarded()) {
    // Unreadable: forgotten.
    store_.remove(key);
    return;
  }
  // Text that parses but is no usable session, such as an array or an object without "channelId",
  // leaves the state at none and the stored text in place.
  if (json.is_object()) {
    setState(LastVoiceSession::fromJson(text));
  }
}

void LastVoiceSessionNotifier::setActive(LastVoiceSessionKind kind, const QString& channelId,
                                         const QString& channelName, bool isStage) {
  setState(LastVoiceSession{kind, channelId, channelName, isStage, now_()});
  store();
}

void LastVoiceSessionNotifier::touch() {
  if (!state()) {
    return;
  }
  auto next = *state();
  next.tsMillis = now_();
  setState(next);
  store();
}

void LastVoiceSessionNotifier::clear() {
  // With nothing remembered, neither listeners nor the store are touched.
  if (!state()) {
    return;
  }
  setState(std::nullopt);
  store();
}

std::optional<LastVoiceSession> LastVoiceSessionNotifier::recentSession() const {
  // A session exactly kRecentMs old still counts. An older one is only withheld, not cleared.
  if (state() && now_() - state()->tsMillis <= LastVoiceSession::kRecentMs) {
    return state();
  }
  return std::nullopt;
}

void LastVoiceSessionNotifier::store() {
  const QString key = QString::fromLatin1(kKey);
  // None is stored as an absent key, which the constructor reads back as no session.
  if (!state()) {
    store_.remove(key);
  } else {
    store_.setString(key, state()->toJson());
  }
}

VoiceSessionRefresherNotifier::VoiceSessionRefresherNotifier(LastVoiceSessionNotifier& last,
                                                             Scheduler& scheduler, QObject* parent)
    : QObject(parent), last_(last), scheduler_(scheduler) {}

VoiceSessionRefresherNotifier::~VoiceSessionRefresherNotifier() {
  // Cancels the timer, whose callback captures this.
  setConnected(false);
}

void VoiceSessionRefresherNotifier::setConnected(bool connected) {
  if (!connected) {
    if (timer_ != 0) {
      scheduler_.cancel(timer_);
      timer_ = 0;
    }
    return;
  }
  // A pending timer means the chain already runs, so repeated calls with true neither add a second
  // one nor refresh early.
  if (timer_ == 0) {
    tick();
  }
}

void VoiceSessionRefresherNotifier::tick() {
  // The first refresh comes at once on connecting, and later ones follow every kIntervalMs.
  last_.touch();
  timer_ = scheduler_.schedule(kIntervalMs, [this] {
    // The fired timer's id is spent, so it is cleared before tick stores the next one.
    timer_ = 0;
    tick();
  });
}

}  // namespace marlune::voice
