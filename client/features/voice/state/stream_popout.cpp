/*
 * Keeps at most one recorded popout window per user, in a map from user id to window id held in
 * the notifier's state. openPopout adds an entry, and removeLocal is the single way out of the
 * map. It is reached from closePopout, from a window's "popout_closed" message and from the host's
 * windowGone signal, in whatever order these come. `open` and `close` wrap the coroutines in an
 * Answer.
 */
#include "features/voice/state/stream_popout.h"

#include "core/async/uncaught.h"
#include "core/services/desktop/extra_windows.h"
#include "core/utils/log.h"

#include <nlohmann/json.hpp>

#include <QJsonObject>

namespace marlune::voice {

StreamPopoutNotifier::StreamPopoutNotifier(ExtraWindowHost& host, Console console, QObject* parent)
    : state::Notifier<StreamPopoutState>(StreamPopoutState{}, parent),
      host_(host),
      console_(std::move(console)) {
  if (!console_) {
    console_ = [](const QString& text, int level, const QString& error) {
      writeDeveloperLog(text, QString::fromLatin1(kTag), level, error, currentStackTrace());
    };
  }
  installMethodHandler();
  // A window that goes without saying so (the desktop closed it, or it died).
  connect(&host_, &ExtraWindowHost::windowGone, this, [this](qint64 id) {
    // Looks the user up by window id. A window whose entry has already been removed finds none, so
    // a late signal does nothing.
    const QString userId = state().windowIds.key(id);
    if (!userId.isEmpty() && state().windowIds.value(userId) == id) {
      removeLocal(userId);
    }
  });
}

StreamPopoutNotifier::~StreamPopoutNotifier() {
  host_.setMethodHandler({});
}

void StreamPopoutNotifier::installMethodHandler() {
  if (handlerInstalled_) {
    return;
  }
  handlerInstalled_ = true;
  // The host holds this handler, so it carries a guarded pointer that turns null once the notifier
  // is destroyed.
  QPointer<StreamPopoutNotifier> self(this);
  host_.setMethodHandler([self](qint64, const QString& name, const QJsonValue& args) {
    if (self && name == QLatin1String("popout_closed") && args.isObject()) {
      const QJsonValue userId = args.toObject().value(QStringLiteral("userId"));
      if (userId.isString()) {
        self->removeLocal(userId.toString());
      }
    }
    return QJsonValue();
  });
}

QString StreamPopoutNotifier::startText(const QString& userId, const QString& username,
                                        bool isScreenShare) {
  // ordered_json writes the keys in insertion order, where plain nlohmann::json would sort them.
  nlohmann::ordered_json start;
  start["userId"] = userId.toStdString();
  start["username"] = username.toStdString();
  start["isScreenShare"] = isScreenShare;
  return QString::fromStdString(start.dump());
}

QCoro::Task<std::optional<qint64>> StreamPopoutNotifier::openPopout(QString userId,
                                                                    QString username,
                                                                    bool isScreenShare) {
  // A second request for the same user only shows the existing window; the new username and
  // isScreenShare are not used.
  if (const auto it = state().windowIds.constFind(userId); it != state().windowIds.cend()) {
    host_.show(*it);
    co_return *it;
  }
  try {
    const qint64 id = host_.createWindow(startText(userId, username, isScreenShare));
    host_.setFrame(id, frame());
    host_.setTitle(id, QStringLiteral("Stream: ") + username);
    host_.show(id);
    StreamPopoutState next = state();
    next.windowIds.insert(userId, id);
    setState(std::move(next));
    co_return id;
  } catch (const std::exception& e) {
    console_(QStringLiteral("openPopout failed for ") + userId, 1000, QString::fromUtf8(e.what()));
    // Logged above, then passed on so that the caller learns of the failure too.
    throw;
  }
}

QCoro::Task<> StreamPopoutNotifier::closePopout(QString userId) {
  const auto it = state().windowIds.constFind(userId);
  if (it == state().windowIds.cend()) {
    co_return;
  }
  // Copied out first, because removeLocal replaces the state that `it` points into.
  const qint64 id = *it;
  // Removed before the await, so a "popout_closed" or windowGone arriving meanwhile finds no entry
  // and changes nothing.
  removeLocal(userId);
  try {
    QJsonObject args{{QStringLiteral("userId"), userId}};
    auto call = host_.invokeMethod(id, QStringLiteral("close"), args);
    co_await tasks_.guard(call);
  } catch (const TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    // The entry is gone already; a window that is gone too changes nothing.
  }
}

QCoro::Task<> StreamPopoutNotifier::closeAll() {
  // A copy of the keys, since each closePopout removes its entry from the map. The windows are
  // closed one after another.
  const QStringList users = state().windowIds.keys();
  for (const QString& userId : users) {
    auto one = closePopout(userId);
    co_await tasks_.guard(one);
  }
}

void StreamPopoutNotifier::removeLocal(const QString& userId) {
  // Returning here spares a setState when nothing would change, which makes repeated removals
  // harmless.
  if (!state().windowIds.contains(userId)) {
    return;
  }
  StreamPopoutState next = state();
  next.windowIds.remove(userId);
  setState(std::move(next));
}

Answer* StreamPopoutNotifier::open(const QString& userId, const QString& username,
                                   bool isScreenShare) {
  // The arguments are captured by value, so the task doesn't depend on the caller's strings. The
  // last lambda turns the window id into a QVariant, invalid when there is no id.
  return Answer::run(
      this,
      [this, userId, username, isScreenShare] {
        return openPopout(userId, username, isScreenShare);
      },
      [](const std::optional<qint64>& id) { return id ? QVariant(*id) : QVariant(); });
}

Answer* StreamPopoutNotifier::close(const QString& userId) {
  return Answer::run(this, [this, userId] { return closePopout(userId); });
}

}  // namespace marlune::voice
