/*
 * Holds the state of the call view and decides which roster changes matter to the layout. The
 * notifier's methods each build a whole new state, from the current one through copyWith or from
 * the defaults, and publish it with setState. The snapshot's equality and hash must follow the
 * same rules of order, or equal snapshots could land in different hash buckets.
 */
#include "core/providers/voice/call_view.h"

#include <QHash>

#include <algorithm>

namespace marlune::voice {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  // The seed is shifted into the result, so the order of calls matters; the unsigned arithmetic
  // may wrap.
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

bool CallLayoutSnapshot::operator==(const CallLayoutSnapshot& other) const {
  if (this == &other) {
    return true;
  }
  // The sizes must match because the loop below looks one way only: {a} would otherwise equal {a,
  // b}. It also relies on each id occurring once per snapshot.
  if (activeSpeakerId != other.activeSpeakerId || screenShareUserIds != other.screenShareUserIds ||
      videoByUserId.size() != other.videoByUserId.size()) {
    return false;
  }
  for (const auto& [id, video] : videoByUserId) {
    auto it = std::find_if(other.videoByUserId.begin(), other.videoByUserId.end(),
                           [&](const auto& entry) { return entry.first == id; });
    if (it == other.videoByUserId.end() || it->second != video) {
      return false;
    }
  }
  return true;
}

std::size_t CallLayoutSnapshot::hash() const {
  std::size_t speaker = activeSpeakerId ? qHash(*activeSpeakerId) : 0x5bd1e995u;
  std::size_t sharers = 17;
  for (const auto& id : screenShareUserIds) {
    // Folding in list order makes [a, b] and [b, a] hash differently as a rule, in line with the
    // list comparison in operator==.
    sharers = combine(sharers, qHash(id));
  }
  // Order-independent: a sum of per-entry hashes.
  std::size_t entries = 0;
  for (const auto& [id, video] : videoByUserId) {
    // The flag is mixed with its own id before summing, so video on for a and off for b differs
    // from the reverse.
    entries += combine(qHash(id), video ? 1 : 2);
  }
  return combine(combine(speaker, sharers), entries);
}

std::optional<QString> resolveActiveSpeakerId(const std::optional<QString>& rosterActiveSpeakerId,
                                              const QString& localUserId, bool localIsSpeaking) {
  // A roster that names the local user does not decide: if localIsSpeaking is false, the result is
  // none.
  if (rosterActiveSpeakerId && *rosterActiveSpeakerId != localUserId) {
    return rosterActiveSpeakerId;
  }
  if (localIsSpeaking) {
    return localUserId;
  }
  return std::nullopt;
}

CallViewState CallViewState::copyWith(std::optional<bool> expanded, std::optional<bool> sidebar,
                                      std::optional<bool> speakerView,
                                      std::optional<QDateTime> startTime) const {
  CallViewState next = *this;
  if (expanded) {
    next.isExpanded = *expanded;
  }
  if (sidebar) {
    next.showChatSidebar = *sidebar;
  }
  if (speakerView) {
    next.speakerViewEnabled = *speakerView;
  }
  if (startTime) {
    next.callStartTime = std::move(startTime);
  }
  return next;
}

CallViewNotifier::CallViewNotifier(Clock clock, QObject* parent)
    : Notifier(CallViewState{}, parent), clock_(std::move(clock)) {}

void CallViewNotifier::expand() {
  // A first expand at 10:00 stores that time; after a collapse, an expand at 10:05 passes none and
  // so keeps 10:00.
  setState(state().copyWith(true, std::nullopt, std::nullopt,
                            state().callStartTime ? std::nullopt : std::optional(clock_())));
}

void CallViewNotifier::collapse() {
  setState(state().copyWith(false));
}

void CallViewNotifier::reset() {
  // A fresh state is the one way here to clear the start time, which copyWith cannot do; the next
  // expand then sets a new one.
  setState(CallViewState{});
}

void CallViewNotifier::startTimer() {
  setState(state().copyWith(std::nullopt, std::nullopt, std::nullopt, clock_()));
}

void CallViewNotifier::toggleSpeakerView() {
  // The flags go in by position and share one type, so a misplaced argument would compile and flip
  // another field.
  setState(state().copyWith(std::nullopt, std::nullopt, !state().speakerViewEnabled));
}

void CallViewNotifier::toggleChatSidebar() {
  setState(state().copyWith(std::nullopt, !state().showChatSidebar));
}

const state::Provider<CallViewNotifier> callViewProvider(
    QStringLiteral("callView"), [](state::Ref&) { return std::make_unique<CallViewNotifier>(); });

}  // namespace marlune::voice
