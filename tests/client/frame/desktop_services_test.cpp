#include "core/providers/desktop/theme_providers.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/desktop/link_handoff.h"
#include "core/services/desktop/native_notification_service.h"
#include "core/services/file_logger.h"
#include "core/storage/settings_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace marlune {
namespace {

bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// Runs a task to its end on the event loop.
void finish(QCoro::Task<> task) {
  bool done = false;
  auto waiter = [](QCoro::Task<> inner, bool& flag) -> QCoro::Task<> {
    co_await inner;
    flag = true;
  }(std::move(task), done);
  ASSERT_TRUE(spinUntil([&done] { return done; }));
}

// A second connection to the session bus, for the fake desktop services.
QDBusConnection otherConnection(const QString& name) {
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// What the test added to this process's log file.
class LogFile {
 public:
  LogFile() {
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/marlune.log");
    if (FileLogger::instance() == nullptr || FileLogger::instance()->logFilePath() != path) {
      FileLogger::resetForTesting();
      FileLogger::initWithDir(dir.path(), LogLevel::debug);
    }
    start_ = readAll().size();
  }
  QString text() const { return readAll().mid(start_); }

 private:
  static QString readAll() {
    QFile file(FileLogger::instance()->logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  qsizetype start_ = 0;
};

// ----- invite links -----

TEST(InviteLinks, ExtractsTheCodeOfTheClientsOwnAndTheWebSitesLinks) {
  const QString web = QStringLiteral("marlune.example");
  const QString code64(64, QLatin1Char('a'));
  const struct {
    QString link;
    std::optional<QString> code;
  } cases[] = {
      {QStringLiteral("marlune://invite/abcd"), QStringLiteral("abcd")},
      {QStringLiteral("marlune://invite/abc"), std::nullopt},
      {QStringLiteral("marlune://invite/") + code64, code64},
      {QStringLiteral("marlune://invite/") + code64 + QLatin1Char('a'), std::nullopt},
      {QStringLiteral("marlune://invite/"), std::nullopt},
      {QStringLiteral("marlune://invite"), std::nullopt},
      {QStringLiteral("marlune://invite/abcd/extra?x=1"), QStringLiteral("abcd")},
      {QStringLiteral("marlune://invite/abcd#frag"), QStringLiteral("abcd")},
      {QStringLiteral("MARLUNE://INVITE/Ab-9z"), QStringLiteral("Ab-9z")},
      {QStringLiteral("marlune://join/abcd"), std::nullopt},
      {QStringLiteral("marlune:invite/abcd"), std::nullopt},
      {QStringLiteral("marlune://invite/ab_cd"), std::nullopt},
      {QStringLiteral("marlune://invite/ab%20cd"), std::nullopt},
      {QStringLiteral("https://marlune.example/invite/abcd"), QStringLiteral("abcd")},
      {QStringLiteral("https://MARLUNE.example/invite/abcd"), QStringLiteral("abcd")},
      {QStringLiteral("https://marlune.example/invite"), std::nullopt},
      {QStringLiteral("https://marlune.example/x/abcd"), std::nullopt},
      {QStringLiteral("https://www.marlune.example/invite/abcd"), std::nullopt},
      {QStringLiteral("http://marlune.example/invite/abcd"), std::nullopt},
      {QStringLiteral("https://evil.example/invite/abcd"), std::nullopt},
      {QStringLiteral("not a link"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeepLinkService::extractInviteCode(c.link, web), c.code) << c.link.toStdString();
  }
}

TEST(InviteLinks, TheStartLinkIsTheFirstArgumentOfTheClientsScheme) {
  DeepLinkService none({QStringLiteral("--minimized")});
  auto noLink = [](DeepLinkService& s) -> QCoro::Task<> {
    EXPECT_FALSE((co_await s.getInitialUri()).has_value());
  };
  finish(noLink(none));

  DeepLinkService started({QStringLiteral("--minimized"), QStringLiteral("https://x.example/"),
                           QStringLiteral("marlune://invite/abcd"),
                           QStringLiteral("marlune://invite/later")});
  auto link = [](DeepLinkService& s) -> QCoro::Task<> {
    const std::optional<QUrl> uri = co_await s.getInitialUri();
    EXPECT_EQ(uri.value_or(QUrl()).toString(), QStringLiteral("marlune://invite/abcd"));
  };
  finish(link(started));
}

TEST(InviteLinks, ALaterStartHandsItsLinkToTheRunningClient) {
  DeepLinkService running;
  std::vector<QUrl> received;
  state::Subscription sub =
      running.onUriLink().listen([&received](const QUrl& link) { received.push_back(link); });
  ASSERT_TRUE(running.listenForHandoffs());

  // Another client on the same session cannot take the links as well.
  LinkHandoff second([](const QUrl&) {}, otherConnection(QStringLiteral("second-client")));
  EXPECT_FALSE(second.start());

  QDBusConnection later = otherConnection(QStringLiteral("later-start"));
  EXPECT_TRUE(LinkHandoff::handOver(QUrl(QStringLiteral("marlune://invite/Ab-9z")), later));
  ASSERT_TRUE(spinUntil([&received] { return !received.empty(); }));
  EXPECT_EQ(DeepLinkService::extractInviteCode(received.front().toString(), QString()),
            QStringLiteral("Ab-9z"));

  // Oversized texts are dropped before they reach anyone.
  QDBusMessage huge =
      QDBusMessage::createMethodCall(LinkHandoff::kService, LinkHandoff::kPath,
                                     LinkHandoff::kInterface, QStringLiteral("OpenLink"));
  huge << QStringLiteral("marlune://invite/") + QString(LinkHandoff::kMaxLinkLength, 'a');
  QDBusPendingCall hugeCall = later.asyncCall(huge, 2000);
  spinUntil([&hugeCall] { return hugeCall.isFinished(); });
  EXPECT_EQ(received.size(), 1U);
  QDBusConnection::disconnectFromBus(QStringLiteral("later-start"));
  QDBusConnection::disconnectFromBus(QStringLiteral("second-client"));
}

TEST(InviteLinks, NoRunningClientMeansNoHandOver) {
  QDBusConnection later = otherConnection(QStringLiteral("lonely-start"));
  ASSERT_FALSE(later.interface()->isServiceRegistered(LinkHandoff::kService).value());
  EXPECT_FALSE(LinkHandoff::handOver(QUrl(QStringLiteral("marlune://invite/abcd")), later));
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely-start"));
}

// ----- desktop notifications -----

// A notification server on its own bus connection.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Shown {
    uint replacesId;
    QString summary;
    QString body;
    QStringList actions;
  };
  explicit FakeNotificationServer(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.registerObject(NativeNotificationService::kPath, this, QDBusConnection::ExportAllSlots);
    registered_ = bus_.registerService(NativeNotificationService::kService);
  }
  ~FakeNotificationServer() override {
    bus_.unregisterService(NativeNotificationService::kService);
    bus_.unregisterObject(NativeNotificationService::kPath);
  }
  bool registered() const { return registered_; }
  void activate(uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(NativeNotificationService::kPath,
                                                     NativeNotificationService::kInterface,
                                                     QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    bus_.send(signal);
  }
  std::vector<Shown> shown;

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  uint Notify(const QString&, uint replacesId, const QString&, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap&, int) {
    shown.push_back({replacesId, summary, body, actions});
    return replacesId != 0 ? replacesId : next_++;
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  uint next_ = 100;
};

TEST(DesktopNotifications, WithoutANotificationServerTheyStayOffAndSayWhy) {
  LogFile log;
  NativeNotificationService service(QDBusConnection::sessionBus());
  finish(service.init([](const QString&) {}));
  EXPECT_FALSE(service.initialized());
  EXPECT_TRUE(log.text().contains(
      QStringLiteral("[ERROR] NativeNotificationService: Notification initialization failed: ")))
      << log.text().toStdString();
  finish(service.show(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("b"),
                      QStringLiteral("p")));  // nothing to do, nothing thrown
}

TEST(DesktopNotifications, ShowReplaceAndTapHandTheirPayloadToTheHandler) {
  const QString name = QStringLiteral("fake-notifications");
  {
    FakeNotificationServer server(otherConnection(name));
    ASSERT_TRUE(server.registered());
    LogFile log;
    NativeNotificationService service(QDBusConnection::sessionBus());
    std::vector<QString> taps;
    finish(service.init([&taps](const QString& payload) { taps.push_back(payload); }));
    ASSERT_TRUE(service.initialized());
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("NativeNotificationService: Notification service initialized")));
    // A second init does nothing.
    finish(service.init([](const QString&) { ADD_FAILURE(); }));

    finish(service.show(QStringLiteral("m1"), QStringLiteral("#general"), QStringLiteral("Ann: hi"),
                        QStringLiteral("payload-1")));
    finish(service.show(QStringLiteral("m1"), QStringLiteral("#general"),
                        QStringLiteral("Ann: hi again"), QStringLiteral("payload-2")));
    finish(service.show(QStringLiteral("m2"), QStringLiteral("Friend Request"),
                        QStringLiteral("Bo sent you a friend request"), QString()));
    ASSERT_EQ(server.shown.size(), 3U);
    EXPECT_EQ(server.shown[0].replacesId, 0U);
    EXPECT_EQ(server.shown[1].replacesId, 100U);  // the same key replaces
    EXPECT_EQ(server.shown[2].replacesId, 0U);
    EXPECT_EQ(server.shown[0].actions,
              (QStringList{QStringLiteral("default"), QStringLiteral("Open notification")}));

    server.activate(100);
    ASSERT_TRUE(spinUntil([&taps] { return !taps.empty(); }));
    EXPECT_EQ(taps, std::vector<QString>{QStringLiteral("payload-2")});
    server.activate(101);  // no payload: nothing to hand on
    server.activate(999);  // unknown
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(taps.size(), 1U);
  }
  QDBusConnection::disconnectFromBus(name);
}

TEST(DesktopNotifications, IdsAreStableAndBelowTwoToTheThirtyOne) {
  for (const QString& key : {QString(), QStringLiteral("mention_c1"),
                             QStringLiteral("incoming_call_Ann"), QString(500, QChar(0x1F600))}) {
    const quint32 id = NativeNotificationService::notificationId(key);
    EXPECT_LT(id, 0x80000000U);
    EXPECT_EQ(id, NativeNotificationService::notificationId(key));
  }
  EXPECT_NE(NativeNotificationService::notificationId(QStringLiteral("a")),
            NativeNotificationService::notificationId(QStringLiteral("b")));
}

// ----- theme mode and accent -----

TEST(ThemeChoices, StoredValuesAndTheirDefaults) {
  const struct {
    QVariant stored;
    ThemeMode mode;
  } modes[] = {{QVariant(), ThemeMode::system},   {QVariant(0), ThemeMode::system},
               {QVariant(1), ThemeMode::light},   {QVariant(2), ThemeMode::dark},
               {QVariant(7), ThemeMode::system},  {QVariant(-1), ThemeMode::system},
               {QVariant("x"), ThemeMode::system}};
  for (const auto& c : modes) {
    EXPECT_EQ(ThemeModeNotifier::fromStored(c.stored), c.mode) << c.stored.toString().toStdString();
  }
  EXPECT_EQ(AccentColorNotifier::fromStored(QVariant()).rgba(), 0xFFF5B4BEU);
  EXPECT_EQ(AccentColorNotifier::fromStored(QVariant(qint64(0x80FF0000))).rgba(), 0x80FF0000U);
  EXPECT_EQ(AccentColorNotifier::fromStored(QVariant(qint64(0xFF2196F3))).rgba(), 0xFF2196F3U);
}

TEST(ThemeChoices, ProvidersReadTheSettingsStore) {
  state::ProviderContainer container;
  SettingsStore& store = container.read(settingsStoreProvider);
  store.setInt(ThemeModeNotifier::kKey, 2);
  store.setInt(AccentColorNotifier::kKey, 0xFF2196F3);
  EXPECT_EQ(container.read(themeModeProvider).state(), ThemeMode::dark);
  EXPECT_EQ(container.read(accentColorProvider).state().rgba(), 0xFF2196F3U);
  store.remove(ThemeModeNotifier::kKey);
  store.remove(AccentColorNotifier::kKey);
}

TEST(ThemeChoices, TheEffectiveModeFollowsTheUserThenTheDesktop) {
  const struct {
    ThemeMode chosen;
    SystemAppearance desktop;
    ThemeMode effective;
  } cases[] = {
      {ThemeMode::light, SystemAppearance::dark, ThemeMode::light},
      {ThemeMode::dark, SystemAppearance::light, ThemeMode::dark},
      {ThemeMode::system, SystemAppearance::dark, ThemeMode::dark},
      {ThemeMode::system, SystemAppearance::light, ThemeMode::light},
      {ThemeMode::system, SystemAppearance::none, ThemeMode::system},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EffectiveThemeModeNotifier::resolve(c.chosen, c.desktop), c.effective);
  }
}

TEST(ThemeChoices, PortalValuesDecodeThroughNestedVariants) {
  auto wrap = [](QVariant v, int depth) {
    for (int i = 0; i < depth; ++i) {
      v = QVariant::fromValue(QDBusVariant(v));
    }
    return v;
  };
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(1U), 2)), SystemAppearance::dark);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(2), 1)), SystemAppearance::light);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(0U), 1)), SystemAppearance::none);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(3U), 3)), SystemAppearance::none);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(QStringLiteral("1")), 1)),
            SystemAppearance::none);
  EXPECT_EQ(SystemAppearanceNotifier::decode(QVariant()), SystemAppearance::none);
}

// The desktop settings portal on its own bus connection.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                        QDBusConnection::ExportAllSlots);
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~FakePortal() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  }
  bool registered() const { return registered_; }
  void change(const QString& ns, const QString& key, uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
  }
  uint scheme = 1;

 public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
    return QDBusVariant(QVariant(0U));
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

TEST(ThemeChoices, TheDesktopSchemeIsFollowedLiveInSystemMode) {
  const QString name = QStringLiteral("fake-portal");
  {
    FakePortal portal(otherConnection(name));
    ASSERT_TRUE(portal.registered());
    state::ProviderContainer container;
    auto& effective = container.read(effectiveThemeModeProvider);
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::dark; }));

    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::light; }));
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(effective.state(), ThemeMode::light);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::system; }));
  }
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace
}  // namespace marlune

#include "desktop_services_test.moc"
