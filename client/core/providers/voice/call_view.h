#pragma once

#include "core/state/notifier.h"
#include "core/state/provider.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace marlune::voice {

// What the call layout follows of the roster: per remote participant (in roster
// order) whether they show video (camera or screen), the screen sharers in
// roster order and the active speaker. Equal snapshots leave the layout alone:
// the map's order does not count, the sharers' order does.
struct CallLayoutSnapshot {
  std::vector<std::pair<QString, bool>> videoByUserId;
  QStringList screenShareUserIds;
  std::optional<QString> activeSpeakerId;

  bool operator==(const CallLayoutSnapshot& other) const;
  std::size_t hash() const;
};

// The user to feature in speaker view: a remote active speaker always wins;
// otherwise the local user while speaking; otherwise none.
std::optional<QString> resolveActiveSpeakerId(const std::optional<QString>& rosterActiveSpeakerId,
                                              const QString& localUserId, bool localIsSpeaking);

struct CallViewState {
  Q_GADGET
  Q_PROPERTY(bool isExpanded MEMBER isExpanded CONSTANT)
  Q_PROPERTY(bool showChatSidebar MEMBER showChatSidebar CONSTANT)
  Q_PROPERTY(bool speakerViewEnabled MEMBER speakerViewEnabled CONSTANT)
  Q_PROPERTY(QDateTime callStartTime READ startTimeOrNull CONSTANT)
 public:
  bool isExpanded = false;
  bool showChatSidebar = false;
  bool speakerViewEnabled = false;
  std::optional<QDateTime> callStartTime;

  // Each given field replaces its own; none can be set back to none here.
  CallViewState copyWith(std::optional<bool> isExpanded = std::nullopt,
                         std::optional<bool> showChatSidebar = std::nullopt,
                         std::optional<bool> speakerViewEnabled = std::nullopt,
                         std::optional<QDateTime> callStartTime = std::nullopt) const;
  QDateTime startTimeOrNull() const { return callStartTime.value_or(QDateTime()); }
  bool operator==(const CallViewState&) const = default;
};

// Whether the full call view is shown, its layout, its chat sidebar and since
// when the call runs; independent of the voice session itself.
class CallViewNotifier : public state::Notifier<CallViewState> {
  Q_OBJECT
  Q_PROPERTY(marlune::voice::CallViewState state READ state NOTIFY changed)
 public:
  using Clock = std::function<QDateTime()>;
  explicit CallViewNotifier(Clock clock = &QDateTime::currentDateTime, QObject* parent = nullptr);

  // Expanded; the start time is set only when there is none.
  Q_INVOKABLE void expand();
  Q_INVOKABLE void collapse();
  // Back to the default state.
  Q_INVOKABLE void reset();
  // The start time becomes now, replacing any earlier one.
  Q_INVOKABLE void startTimer();
  Q_INVOKABLE void toggleSpeakerView();
  Q_INVOKABLE void toggleChatSidebar();

 private:
  Clock clock_;
};

extern const state::Provider<CallViewNotifier> callViewProvider;

}  // namespace marlune::voice

template <>
struct std::hash<marlune::voice::CallLayoutSnapshot> {
  std::size_t operator()(const marlune::voice::CallLayoutSnapshot& s) const noexcept {
    return s.hash();
  }
};
