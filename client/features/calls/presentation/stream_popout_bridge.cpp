/*
 * Keeps the stream menus' popped-out flags in step with the open pop-out windows and carries the
 * menus' requests the other way. A request starts a task on the pop-out notifier; the menus are
 * not marked at that point but when the notifier's state changes and apply compares it with the
 * set marked last.
 */
#include "features/calls/presentation/stream_popout_bridge.h"

#include "core/async/task.h"
#include "core/state/qml_providers.h"
#include "features/calls/presentation/call_view_qml.h"
#include "features/voice/state/stream_popout.h"
#include "features/voice/state/voice_providers.h"
#include "shared/widgets/frame_ui.h"

#include <QPointer>
#include <QSet>

#include <optional>

namespace marlune::calls {

namespace {

// Follows the container's pop-out state (across rebuilds) into the menus' flags.
class StreamPopoutBridge : public QObject {
 public:
  // The menus are the QObject parent, so they delete the bridge and the plain menus_ pointer needs
  // no guard within its methods.
  explicit StreamPopoutBridge(StreamMenusQml* menus) : QObject(menus), menus_(menus) {
    connect(&ref_, &state::ProviderRef::objectChanged, this, [this] { follow(); });
    ref_.setName(voice::streamPopoutProvider.name());
    follow();
    connect(menus, &StreamMenusQml::popoutRequested, this,
            [this](const QString& userId, const QString& username, bool isScreenShare) {
              if (auto* popouts = notifier()) {
                spawn(open(menus_, popouts, userId, username, isScreenShare));
              }
            });
    connect(menus, &StreamMenusQml::popoutCloseRequested, this, [this](const QString& userId) {
      if (auto* popouts = notifier()) {
        spawn(popouts->closePopout(userId));
      }
    });
  }

 private:
  // The followed one, else the current container's (the one followed is gone).
  voice::StreamPopoutNotifier* notifier() const {
    if (auto* popouts = qobject_cast<voice::StreamPopoutNotifier*>(ref_.object())) {
      return popouts;
    }
    state::ProviderContainer* c = state::ProvidersQml::container();
    return c != nullptr ? &c->read(voice::streamPopoutProvider) : nullptr;
  }
  // A window that cannot be opened is on the console (the notifier writes it)
  // and, while the menus are still there, in an error snack; the tile stays.
  static QCoro::Task<> open(QPointer<StreamMenusQml> menus, voice::StreamPopoutNotifier* popouts,
                            QString userId, QString username, bool isScreenShare) {
    std::optional<QString> failure;
    try {
      co_await popouts->openPopout(std::move(userId), std::move(username), isScreenShare);
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (failure && menus) {
      showErrorSnack(*failure, QStringLiteral("open the stream in a separate window"));
    }
  }
  void follow() {
    // The old subscription goes first, so a replaced notifier can no longer change the flags.
    // Without a notifier, an empty state clears the marks left behind.
    sub_.reset();
    voice::StreamPopoutNotifier* popouts = notifier();
    apply(popouts ? popouts->state() : voice::StreamPopoutState{});
    if (popouts) {
      sub_ = popouts->listen([this](const auto&, const auto& next) { apply(next); });
    }
  }
  // Only streams that were marked and are no longer open need clearing. With a and b shown and b
  // and c now open, a is set to false, b and c to true, and shown_ becomes b and c.
  void apply(const voice::StreamPopoutState& state) {
    QSet<QString> open(state.windowIds.keyBegin(), state.windowIds.keyEnd());
    for (const QString& userId : std::as_const(shown_)) {
      if (!open.contains(userId)) {
        menus_->setPoppedOut(userId, false);
      }
    }
    for (const QString& userId : std::as_const(open)) {
      menus_->setPoppedOut(userId, true);
    }
    shown_ = std::move(open);
  }

  StreamMenusQml* menus_;
  state::ProviderRef ref_;
  state::Subscription sub_;
  QSet<QString> shown_;
};

}  // namespace

void connectStreamPopouts(StreamMenusQml* menus) {
  // Not leaked: the menus own the bridge through its parent. Each call adds another bridge, so one
  // call per menus object is enough.
  new StreamPopoutBridge(menus);
}

}  // namespace marlune::calls
