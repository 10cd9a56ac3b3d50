/*
 * Backs the QML views with small services: snack bars, checked link opening, error texts,
 * visibility and connection state, and tinted theme icons. Snack bars, links and visibility are
 * process-wide objects that C++ reaches through instance() and QML through create(), both giving
 * the same object. Snack calls from C++ and from views meet in the host's one signal, while a link
 * either opens directly or waits in one pending slot until answer() is called. The visibility and
 * offline objects turn outside events into a boolean and signal only when it flips. Icons map a
 * client name to a theme name when painting and recolour the result through its alpha.
 */
#include "shared/widgets/frame_ui.h"

#include "core/providers/api/api_providers.h"
#include "core/state/qml_providers.h"
#include "core/utils/error_messages.h"
#include "core/utils/log.h"
#include "core/utils/safe_url.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

namespace marlune {

// ----- snack bars -----

SnackBarHost* SnackBarHost::instance() {
  // Allocated once on first use and not deleted, so the pointer stays valid for C++ callers even
  // after a QML engine has gone.
  static SnackBarHost* host = new SnackBarHost();
  return host;
}

// The QML engine calls this for its singleton and gets the object that C++ uses, so a message sent
// from either side reaches the same view.
SnackBarHost* SnackBarHost::create(QQmlEngine*, QJSEngine*) {
  SnackBarHost* host = instance();
  // Without this the engine would treat the object as its own and delete it on shutdown, leaving
  // instance() with a dangling pointer.
  QQmlEngine::setObjectOwnership(host, QQmlEngine::CppOwnership);
  return host;
}

namespace {
// Zero and negative durations mean the default: 1500 stays 1500, while 0 or -1 becomes 4000. The
// show methods pass through here, so the signal carries a positive time.
int displayTime(int durationMs) {
  return durationMs > 0 ? durationMs : SnackBarHost::kDisplayMs;
}
}  // namespace

// QML has no std::optional, so an empty operation string stands for "none" and is turned into
// nullopt here. errorSnackText then picks the general wording instead of the one for an operation.
void SnackBarHost::showError(const QString& error, const QString& operation, int durationMs) {
  emit shown(
      Error,
      errorSnackText(error, operation.isEmpty() ? std::nullopt : std::optional<QString>(operation)),
      displayTime(durationMs));
}

// Skips errorSnackText on purpose: the text is already meant for the user and must not be mapped
// to a friendly message again.
void SnackBarHost::showComposedError(const QString& text, int durationMs) {
  emit shown(Error, text, displayTime(durationMs));
}

void SnackBarHost::showSuccess(const QString& message, int durationMs) {
  emit shown(Success, message, displayTime(durationMs));
}

void SnackBarHost::showInfo(const QString& message, int durationMs) {
  emit shown(Info, message, displayTime(durationMs));
}

// The choice depends on whether the optional is set, not on its content: an optional holding an
// empty string still goes to forOperation. Callers that mean "no operation" must pass nullopt.
QString errorSnackText(const QString& error, const std::optional<QString>& operation) {
  return operation ? ErrorMessages::forOperation(*operation, error)
                   : ErrorMessages::toFriendly(error);
}

// Flattens a missing operation to an empty string, which showError() turns back into nullopt. On
// this path an empty operation and a missing one therefore give the same text.
void showErrorSnack(const QString& error, const std::optional<QString>& operation, int durationMs) {
  SnackBarHost::instance()->showError(error, operation.value_or(QString()), durationMs);
}

void showSuccessSnack(const QString& message, int durationMs) {
  SnackBarHost::instance()->showSuccess(message, durationMs);
}

void showInfoSnack(const QString& message, int durationMs) {
  SnackBarHost::instance()->showInfo(message, durationMs);
}

// ----- safe links -----

SafeLinks::SafeLinks() : opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

// One object for the process, so an opener set through setOpener() and a pending link are shared
// by C++ and the views.
SafeLinks* SafeLinks::instance() {
  static SafeLinks* links = new SafeLinks();
  return links;
}

SafeLinks* SafeLinks::create(QQmlEngine*, QJSEngine*) {
  SafeLinks* links = instance();
  // Keeps the engine from deleting an object that instance() goes on handing out.
  QQmlEngine::setObjectOwnership(links, QQmlEngine::CppOwnership);
  return links;
}

// A link passes two gates: the address must parse as http or https, and the visible text, when
// given, must not look misleading for it. Only the second can be overridden by the user, through
// answer().
void SafeLinks::launchUrlSafely(const QString& target, const QVariant& linkText) {
  const std::optional<QUrl> url = parseSafeHttpUrl(target);
  // The refusal is logged without the address, and nothing is signalled to the view.
  if (!url) {
    log(QStringLiteral("Refusing to open malformed or non-http(s) URL"),
        QStringLiteral("SafeUrlLauncher"));
    return;
  }
  // Callers with no visible text leave linkText out. The invalid variant then skips the
  // comparison, and the link opens without a question.
  if (linkText.isValid() && !linkText.isNull() &&
      linkTextLooksMisleading(linkText.toString(), *url)) {
    // Stored before the signal, because a directly connected handler may call answer() at once.
    // There is a single slot: a second misleading link replaces the first, and the answer then
    // applies to the newer one.
    pending_ = url;
    // The view gets the fully encoded address for display only; what opens later is the stored
    // QUrl, not a string handed back by the view.
    emit confirmationRequested(url->toString(QUrl::FullyEncoded));
    return;
  }
  open(*url);
}

void SafeLinks::answer(bool open) {
  // Empties the slot before acting, whatever the answer, so one confirmation opens at most one
  // link. A repeated or stray answer finds nothing pending and does nothing.
  std::optional<QUrl> url = std::exchange(pending_, std::nullopt);
  if (open && url) {
    // The bool parameter hides the method of the same name, hence this->.
    this->open(*url);
  }
}

// Shared last step of the direct and the confirmed path. An opener can fail by returning false or
// by throwing a std::exception; both end in one log entry and the caller is not told. An empty
// opener also lands here, since calling it throws std::bad_function_call.
void SafeLinks::open(const QUrl& url) {
  bool opened = false;
  QString failure;
  try {
    opened = opener_(url);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!opened) {
    log(QStringLiteral("launchUrl failed: ") +
            (failure.isEmpty()
                 ? QStringLiteral("the desktop could not open ") + url.toString(QUrl::FullyEncoded)
                 : failure),
        QStringLiteral("SafeUrlLauncher"));
  }
}

// The marlune:: prefix matters in these three wrappers: without it the name would resolve to the
// member itself and recurse without end.
bool SafeLinks::isValidImageUrl(const QVariant& value) {
  return marlune::isValidImageUrl(value);
}

bool SafeLinks::isVisuallyEmpty(const QString& text) {
  return marlune::isVisuallyEmpty(text);
}

QString SafeLinks::sanitizeName(const QString& text) {
  return marlune::sanitizeName(text);
}

// ----- error texts -----

QString ErrorTexts::toFriendly(const QString& raw) const {
  return ErrorMessages::toFriendly(raw);
}

// The operation comes first and the raw error second, the same order as in ErrorMessages; both are
// strings, so a swap would compile unnoticed.
QString ErrorTexts::forOperation(const QString& operation, const QString& raw) const {
  return ErrorMessages::forOperation(operation, raw);
}

// Flattens the C++ choice into a map, because views read plain keys rather than the struct. The
// four key names are the contract with QML.
QVariantMap ErrorTexts::buildErrorCard(const QString& title, const QString& rawError,
                                       const QString& operation) const {
  const ErrorCardChoice choice = marlune::buildErrorCard(title, rawError, operation);
  // Indexed by the enum's value, so the order must match ErrorCardKind: notFound is 2 and kinds[2]
  // is "notFound". A new enumerator needs its entry at the same position, or the lookup reads the
  // wrong name or past the end.
  static const char* const kinds[] = {"network", "permission", "notFound", "generic"};
  return {{QStringLiteral("kind"), QString::fromLatin1(kinds[static_cast<int>(choice.kind)])},
          {QStringLiteral("title"), choice.title},
          {QStringLiteral("message"), choice.message},
          {QStringLiteral("icon"), choice.icon}};
}

// ----- application visibility -----

AppVisibility::AppVisibility() {
  // Without a GUI application, as under a plain QCoreApplication, nothing is connected and shown
  // keeps its initial true. The application must exist before the first instance() call, since the
  // connection is tried only here.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { apply(state); });
    // The signal reports later changes only, so the present state is read once by hand.
    apply(QGuiApplication::applicationState());
  }
}

AppVisibility* AppVisibility::instance() {
  static AppVisibility* visibility = new AppVisibility();
  return visibility;
}

AppVisibility* AppVisibility::create(QQmlEngine*, QJSEngine*) {
  AppVisibility* visibility = instance();
  // The engine must not delete this object: C++ code may still hold the pointer from instance().
  QQmlEngine::setObjectOwnership(visibility, QQmlEngine::CppOwnership);
  return visibility;
}

void AppVisibility::apply(int state) {
  // Inactive counts as shown because a window without focus can still be visible. Hidden and
  // suspended are the states that give false.
  const bool shown = state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
  // Moving from active to inactive leaves the value true and emits nothing, so views are not woken
  // by mere focus changes.
  if (shown != shown_) {
    shown_ = shown;
    emit shownChanged();
  }
}

// ----- offline banner -----

OfflineStatus::OfflineStatus(QObject* parent) : QObject(parent) {
  // The container must already be in place: without one this object never subscribes and offline
  // stays false.
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    // The callback captures this, so the subscription is held as a member and tied to the object's
    // lifetime.
    subscription_ = container->listen(
        connectivityProvider,
        [this](const api::ConnectivityState&, const api::ConnectivityState& next) {
          // Only the offline status raises the banner; others, such as connecting, count as not
          // offline.
          apply(next.status == api::ConnectivityStatus::offline);
        },
        true);
  }
}

// Leaves offline_ alone: the value changes only when the listener reports a new status. Without a
// container the call does nothing.
void OfflineStatus::retry() {
  if (state::ProviderContainer* container = state::ProvidersQml::container()) {
    container->invalidate(connectivityProvider);
  }
}

void OfflineStatus::apply(bool offline) {
  // Bindings are notified only on a real flip, so repeated reports of the same status cost
  // nothing.
  if (offline != offline_) {
    offline_ = offline;
    emit offlineChanged();
  }
}

// ----- icons -----

ThemeIcon::ThemeIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // A static initialiser, so the process-wide icon theme is set up once, by the first icon built
  // and before it can paint. Later icons skip the work.
  static const bool themeReady = [] {
    // An empty name or the bare fallback theme "hicolor" means no real theme was chosen; one the
    // desktop did choose is left alone.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    // The system's icon folder even when XDG_DATA_DIRS names other places.
    QStringList paths = QIcon::themeSearchPaths();
    const QString system = QStringLiteral("/usr/share/icons");
    if (!paths.contains(system)) {
      // Appended rather than put first, so folders already configured keep their priority.
      paths.append(system);
      QIcon::setThemeSearchPaths(paths);
    }
    return true;
  }();
  Q_UNUSED(themeReady);
}

// Matching is exact, which is why both "person_add" and "person-add" are listed. Several names may
// share a picture, as "folder" and "folder-off" do. An unlisted name comes back unchanged, so a
// real theme name can be used directly.
QString ThemeIcon::themeName(const QString& name) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("error-outline"), QStringLiteral("dialog-error-symbolic")},
      {QStringLiteral("wifi-off"), QStringLiteral("network-wireless-offline-symbolic")},
      {QStringLiteral("lock"), QStringLiteral("system-lock-screen-symbolic")},
      {QStringLiteral("search-off"), QStringLiteral("edit-find-symbolic")},
      {QStringLiteral("refresh"), QStringLiteral("view-refresh-symbolic")},
      {QStringLiteral("check-circle-outline"), QStringLiteral("emblem-ok-symbolic")},
      {QStringLiteral("back"), QStringLiteral("go-previous-symbolic")},
      {QStringLiteral("close"), QStringLiteral("window-close-symbolic")},
      {QStringLiteral("notifications"),
       QStringLiteral("preferences-system-notifications-symbolic")},
      {QStringLiteral("home"), QStringLiteral("user-home-symbolic")},
      {QStringLiteral("add"), QStringLiteral("list-add-symbolic")},
      {QStringLiteral("cloud-off"), QStringLiteral("network-offline-symbolic")},
      {QStringLiteral("chat-bubble-outline"), QStringLiteral("chat-message-new-symbolic")},
      {QStringLiteral("headphones"), QStringLiteral("audio-headphones-symbolic")},
      {QStringLiteral("megaphone"), QStringLiteral("audio-speakers-symbolic")},
      {QStringLiteral("forum"), QStringLiteral("emoji-people-symbolic")},
      // The toasts' icons.
      {QStringLiteral("chat_bubble"), QStringLiteral("chat-message-new-symbolic")},
      {QStringLiteral("alternate_email"), QStringLiteral("mail-unread-symbolic")},
      {QStringLiteral("mark_chat_unread"), QStringLiteral("mail-unread-symbolic")},
      {QStringLiteral("person_add"), QStringLiteral("contact-new-symbolic")},
      {QStringLiteral("check_circle"), QStringLiteral("emblem-ok-symbolic")},
      {QStringLiteral("circle"), QStringLiteral("media-record-symbolic")},
      {QStringLiteral("system_update"), QStringLiteral("software-update-available-symbolic")},
      {QStringLiteral("call"), QStringLiteral("call-start-symbolic")},
      {QStringLiteral("call_end"), QStringLiteral("call-stop-symbolic")},
      {QStringLiteral("call_missed"), QStringLiteral("call-missed-symbolic")},
      {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
      {QStringLiteral("settings"), QStringLiteral("emblem-system-symbolic")},
      {QStringLiteral("person-add"), QStringLiteral("contact-new-symbolic")},
      {QStringLiteral("logout"), QStringLiteral("system-log-out-symbolic")},
      {QStringLiteral("bell-active"), QStringLiteral("preferences-system-notifications-symbolic")},
      {QStringLiteral("bell-off"), QStringLiteral("notifications-disabled-symbolic")},
      {QStringLiteral("at-sign"), QStringLiteral("mail-unread-symbolic")},
      {QStringLiteral("turn-right"), QStringLiteral("edit-redo-symbolic")},
      {QStringLiteral("people"), QStringLiteral("system-users-symbolic")},
      {QStringLiteral("more"), QStringLiteral("view-more-symbolic")},
      {QStringLiteral("check"), QStringLiteral("object-select-symbolic")},
      {QStringLiteral("expand-more"), QStringLiteral("pan-down-symbolic")},
      {QStringLiteral("chevron-right"), QStringLiteral("pan-end-symbolic")},
      // The user menu's icons.
      {QStringLiteral("person"), QStringLiteral("avatar-default-symbolic")},
      {QStringLiteral("update"), QStringLiteral("software-update-available-symbolic")},
      {QStringLiteral("copy"), QStringLiteral("edit-copy-symbolic")},
      {QStringLiteral("edit"), QStringLiteral("document-edit-symbolic")},
      {QStringLiteral("mood-happy"), QStringLiteral("face-smile-symbolic")},
      {QStringLiteral("mood-focused"), QStringLiteral("find-location-symbolic")},
      {QStringLiteral("do-not-disturb"), QStringLiteral("notifications-disabled-symbolic")},
      // The server rails' and their dialogs' icons.
      {QStringLiteral("star"), QStringLiteral("starred-symbolic")},
      {QStringLiteral("star-outline"), QStringLiteral("non-starred-symbolic")},
      {QStringLiteral("folder-off"), QStringLiteral("folder-symbolic")},
      {QStringLiteral("delete"), QStringLiteral("user-trash-symbolic")},
      {QStringLiteral("add-circle-outline"), QStringLiteral("list-add-symbolic")},
      {QStringLiteral("link"), QStringLiteral("insert-link-symbolic")},
      {QStringLiteral("explore"), QStringLiteral("web-browser-symbolic")},
      {QStringLiteral("rocket"), QStringLiteral("starred-symbolic")},
      {QStringLiteral("dns"), QStringLiteral("network-server-symbolic")},
  };
  return names.value(name, name);
}

// The comparison avoids needless repaints and ends binding loops. update() is required, because a
// painted item keeps its old picture until a repaint is asked for.
void ThemeIcon::setName(const QString& name) {
  if (name != name_) {
    name_ = name;
    emit nameChanged();
    update();
  }
}

void ThemeIcon::setColor(const QColor& color) {
  if (color != color_) {
    color_ = color;
    emit colorChanged();
    update();
  }
}

// Looks the icon up on each repaint and draws it in one colour. A name the theme cannot supply
// leaves the item blank rather than failing.
void ThemeIcon::paint(QPainter* painter) {
  if (width() <= 0 || height() <= 0) {
    return;
  }
  if (name_ == QLatin1String("hash")) {
    // The icon theme has no number sign: a text channel's mark is the glyph.
    QFont font = painter->font();
    // The glyph takes nine tenths of the height: 20 gives 18 pixels. A height of 0.4 would round
    // to 0, which is no valid font size, so the floor is 1.
    font.setPixelSize(qMax(1, qRound(height() * 0.9)));
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(color_);
    painter->drawText(boundingRect(), Qt::AlignCenter, QStringLiteral("#"));
    return;
  }
  const QIcon icon = QIcon::fromTheme(themeName(name_));
  if (icon.isNull()) {
    return;
  }
  // Asks for device pixels to stay sharp on scaled screens: a 24 by 24 item at ratio 1.5 requests
  // 36 by 36. An item outside a window uses ratio 1.
  const qreal dpr = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize size(qRound(width() * dpr), qRound(height() * dpr));
  QPixmap pixmap = icon.pixmap(size);
  {
    // SourceIn keeps each pixel's alpha and replaces its colour, so soft edges survive the tint.
    // The inner scope ends this painter before the pixmap is drawn, as a pixmap must not be read
    // while it is still being painted on.
    QPainter tint(&pixmap);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color_);
  }
  painter->drawPixmap(boundingRect().toRect(), pixmap);
}

}  // namespace marlune
