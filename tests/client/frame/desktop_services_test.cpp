/*
 * Checks how invite links are recognised and passed between two client starts, and how the theme
 * follows the stored choice and the desktop. Parsing and decoding rules are run as tables; the
 * rest goes over the session bus, where extra named connections play the other client or the
 * settings portal. Those connections outlive their handles, so the tests drop them by name when
 * done. Settings written by a test are removed at its end, so that later tests meet the defaults.
 */
#include "core/providers/desktop/theme_providers.h"
#include "core/services/desktop/deep_link_service.h"
#include "core/services/desktop/link_handoff.h"
#include "core/storage/settings_store.h"
#include "dbus_barrier.h"
#include "desktop_test_support.h"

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

using testing::finish;
using testing::spinUntil;

// A second connection to the session bus, for the fake desktop services.
QDBusConnection otherConnection(const QString& name) {
  // Qt keeps connections by name: asking again for a name still in use gives the same connection.
  // Each test therefore picks its own name and ends it with disconnectFromBus.
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// ----- invite links -----

TEST(InviteLinks, ExtractsTheCodeOfTheClientsOwnAndTheWebSitesLinks) {
  const QString web = QStringLiteral("marlune.example");
  // The longest code allowed. The table tests both ends of the range: "abc" with 3 characters is
  // refused, "abcd" with 4 is taken, 64 are taken and 65 refused.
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

// Options and links of other schemes are passed over, and a second invite link after the first is
// ignored.
TEST(InviteLinks, TheStartLinkIsTheFirstArgumentOfTheClientsScheme) {
  DeepLinkService none({QStringLiteral("--minimized")});
  // The lambda captures nothing and takes the service as a parameter. A coroutine lambda's
  // captures live in the lambda object and not in the coroutine, so parameters are the simpler
  // choice across a suspension.
  auto noLink = [](DeepLinkService& s) -> QCoro::Task<> {
    EXPECT_FALSE((co_await s.getInitialUri()).has_value());
  };
  finish(noLink(none));

  DeepLinkService started({QStringLiteral("--minimized"), QStringLiteral("https://x.example/"),
                           QStringLiteral("marlune://invite/abcd"),
                           QStringLiteral("marlune://invite/later")});
  auto link = [](DeepLinkService& s) -> QCoro::Task<> {
    const std::optional<QUrl> uri = co_await s.getInitialUri();
    // With value_or a missing link shows up as a text mismatch instead of an access to an empty
    // optional.
    EXPECT_EQ(uri.value_or(QUrl()).toString(), QStringLiteral("marlune://invite/abcd"));
  };
  finish(link(started));
}

// One connection plays the running client and two more play later starts. The bus sees each
// connection as a separate peer, so one process is enough for the whole exchange.
TEST(InviteLinks, ALaterStartHandsItsLinkToTheRunningClient) {
  DeepLinkService running;
  std::vector<QUrl> received;
  // The subscription is kept in a local so that it lasts for the whole test.
  state::Subscription sub =
      running.onUriLink().listen([&received](const QUrl& link) { received.push_back(link); });
  ASSERT_TRUE(running.listenForHandoffs());

  // Another client on the same session cannot take the links as well.
  LinkHandoff second([](const QUrl&) {}, otherConnection(QStringLiteral("second-client")));
  // A bus name belongs to one connection at a time. The second handoff needs a connection of its
  // own, because the refusal depends on the owner being somebody else.
  EXPECT_FALSE(second.start());

  QDBusConnection later = otherConnection(QStringLiteral("later-start"));
  EXPECT_TRUE(LinkHandoff::handOver(QUrl(QStringLiteral("marlune://invite/Ab-9z")), later));
  ASSERT_TRUE(spinUntil([&received] { return !received.empty(); }));
  // The web host is empty here, and a link of the client's own scheme still yields its code, with
  // upper and lower case kept.
  EXPECT_EQ(DeepLinkService::extractInviteCode(received.front().toString(), QString()),
            QStringLiteral("Ab-9z"));

  // Oversized texts are dropped before they reach anyone.
  QDBusMessage huge =
      QDBusMessage::createMethodCall(LinkHandoff::kService, LinkHandoff::kPath,
                                     LinkHandoff::kInterface, QStringLiteral("OpenLink"));
  // The padding alone is as long as the limit and the prefix adds 17 characters, so the text is
  // over the limit by 17.
  huge << QStringLiteral("marlune://invite/") + QString(LinkHandoff::kMaxLinkLength, 'a');
  // The receiver lives on this same thread, so the call is sent without blocking and the event
  // loop is run until it is answered or its 2 seconds are over.
  QDBusPendingCall hugeCall = later.asyncCall(huge, 2000);
  spinUntil([&hugeCall] { return hugeCall.isFinished(); });
  // The one entry is the earlier "Ab-9z" link, so nothing was added for the long text.
  EXPECT_EQ(received.size(), 1U);
  QDBusConnection::disconnectFromBus(QStringLiteral("later-start"));
  QDBusConnection::disconnectFromBus(QStringLiteral("second-client"));
}

// A start without a link calls the third argument of the handoff, the activation callback, and not
// the link callback.
TEST(InviteLinks, APlainLaterStartBringsTheRunningClientForward) {
  int activations = 0;
  LinkHandoff running([](const QUrl&) {}, QDBusConnection::sessionBus(),
                      [&activations] { ++activations; });
  ASSERT_TRUE(running.start());
  QDBusConnection later = otherConnection(QStringLiteral("plain-start"));
  EXPECT_TRUE(LinkHandoff::askToActivate(later));
  // There is no spinning before this check: the callback must already have run when askToActivate
  // returns true.
  EXPECT_EQ(activations, 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("plain-start"));
}

TEST(InviteLinks, NoRunningClientMeansNoHandOver) {
  QDBusConnection later = otherConnection(QStringLiteral("lonely-start"));
  // The result depends on an empty session. With another client running on this bus, the two calls
  // below would reach it and return true.
  ASSERT_FALSE(later.interface()->isServiceRegistered(LinkHandoff::kService).value());
  EXPECT_FALSE(LinkHandoff::handOver(QUrl(QStringLiteral("marlune://invite/abcd")), later));
  EXPECT_FALSE(LinkHandoff::askToActivate(later));
  QDBusConnection::disconnectFromBus(QStringLiteral("lonely-start"));
}

// ----- theme mode and accent -----

TEST(ThemeChoices, StoredValuesAndTheirDefaults) {
  // The stored numbers are 0 for system, 1 for light and 2 for dark. A missing value, a number
  // outside that range on either side and a text that is no number fall back to system.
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
  // Stored colours carry alpha in the top byte, and 0x80 must survive. As a number this one is
  // 2164195328, more than a signed 32-bit integer holds, which is why the value is stored as 64
  // bits.
  EXPECT_EQ(AccentColorNotifier::fromStored(QVariant(qint64(0x80FF0000))).rgba(), 0x80FF0000U);
  EXPECT_EQ(AccentColorNotifier::fromStored(QVariant(qint64(0xFF2196F3))).rgba(), 0xFF2196F3U);
}

TEST(ThemeChoices, ProvidersReadTheSettingsStore) {
  state::ProviderContainer container;
  SettingsStore& store = container.read(settingsStoreProvider);
  // Both keys are written before the two providers are first read, so the values are there when
  // their state is first asked for.
  store.setInt(ThemeModeNotifier::kKey, 2);
  store.setInt(AccentColorNotifier::kKey, 0xFF2196F3);
  EXPECT_EQ(container.read(themeModeProvider).state(), ThemeMode::dark);
  EXPECT_EQ(container.read(accentColorProvider).state().rgba(), 0xFF2196F3U);
  // Both keys are taken out again so that the chosen mode and accent do not carry over into tests
  // that expect the defaults.
  store.remove(ThemeModeNotifier::kKey);
  store.remove(AccentColorNotifier::kKey);
}

TEST(ThemeChoices, TheEffectiveModeFollowsTheUserThenTheDesktop) {
  // An explicit light or dark choice wins over an opposite desktop setting. With system chosen the
  // desktop decides, and if it has no preference the result remains system.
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
  // Builds a value inside the given number of D-Bus variants. With depth 2, the number 1 becomes a
  // variant holding a variant holding 1, which is the nesting a portal reply can have.
  auto wrap = [](QVariant v, int depth) {
    for (int i = 0; i < depth; ++i) {
      v = QVariant::fromValue(QDBusVariant(v));
    }
    return v;
  };
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(1U), 2)), SystemAppearance::dark);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(2), 1)), SystemAppearance::light);
  EXPECT_EQ(SystemAppearanceNotifier::decode(wrap(QVariant(0U), 1)), SystemAppearance::none);
  // An unknown number counts as no preference, as do a text "1" and an invalid variant below.
  // Signed and unsigned numbers are both accepted.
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
  // Exports the object before claiming the name, so that a client that sees the name appear can
  // already call Read. If the name is taken, registered() stays false.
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
  QDBusConnection& bus() { return bus_; }
  // Sends the signal only and leaves scheme as it is, so a later Read would still give the old
  // answer. Changes seen by a test therefore come from the signal itself.
  void change(const QString& ns, const QString& key, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    // The wrapper makes the value travel as a D-Bus variant, so that its type, signed or unsigned,
    // reaches the receiver with it.
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
  }
  // What Read answers for the colour scheme; the initial 1 stands for dark.
  uint scheme = 1;

 public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
      // The value is wrapped twice, since the portal's Read returns a variant inside a variant.
      // The signal above carries one layer less, so the receiver has to handle both depths.
      return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
    return QDBusVariant(QVariant(0U));
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

// Starts from the value obtained through Read and then follows signals. The inner block destroys
// the container and the portal before the connection is dropped by name.
TEST(ThemeChoices, TheDesktopSchemeIsFollowedLiveInSystemMode) {
  const QString name = QStringLiteral("fake-portal");
  {
    FakePortal portal(otherConnection(name));
    ASSERT_TRUE(portal.registered());
    state::ProviderContainer container;
    auto& effective = container.read(effectiveThemeModeProvider);
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::dark; }));

    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant(2));  // signed
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::light; }));
    // This signal has the right key in another namespace and the next one the right namespace with
    // another key. Both carry 1, which would turn the light theme dark if either part went
    // unchecked.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                  QVariant(1U));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                  QVariant(1U));
    ASSERT_TRUE(testing::busBarrier(portal.bus()));
    EXPECT_EQ(effective.state(), ThemeMode::light);  // other keys change nothing
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant(1U));  // unsigned
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::dark; }));
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant(0U));
    ASSERT_TRUE(spinUntil([&effective] { return effective.state() == ThemeMode::system; }));

    // A chosen light mode ignores the desktop.
    container.read(themeModeProvider).setThemeMode(ThemeMode::light);
    EXPECT_EQ(effective.state(), ThemeMode::light);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant(1U));
    // The effective mode must not move here, so waiting on it would prove nothing. The desktop's
    // own state shows that the signal has arrived before the mode is checked again.
    ASSERT_TRUE(spinUntil([&container] {
      return container.read(systemAppearanceProvider).state() == SystemAppearance::dark;
    }));
    EXPECT_EQ(effective.state(), ThemeMode::light);
    container.read(settingsStoreProvider).remove(ThemeModeNotifier::kKey);
  }
  QDBusConnection::disconnectFromBus(name);
}

// Qt's debug prints while it lives.
class DebugCapture {
 public:
  // Keeps the former handler so that the destructor can put it back. Captures that overlap must
  // end in the reverse order of their creation.
  DebugCapture() { previous_ = qInstallMessageHandler(&DebugCapture::handle); }
  ~DebugCapture() { qInstallMessageHandler(previous_); }
  // Qt takes a plain function as its handler, with no object attached, so the lines are static.
  // They outlast a capture, and a test has to clear them first.
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
  QtMessageHandler previous_ = nullptr;
};

TEST(ThemeChoices, WithoutABusTheAppearanceSaysSoOnceAndStaysNone) {
  DebugCapture capture;
  DebugCapture::lines().clear();
  // The socket path does not exist, so this gives a named but unconnected bus, which is what the
  // notifier meets on a machine without a session bus.
  QDBusConnection none = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/marlune-bus"), QStringLiteral("no-bus"));
  ASSERT_FALSE(none.isConnected());
  SystemAppearanceNotifier appearance(none);
  int changes = 0;
  state::Subscription sub = appearance.listen([&](const auto&, const auto&) { ++changes; });
  // Gives work queued by the constructor a chance to run, so that a late change or a second
  // message would be noticed.
  QCoreApplication::processEvents();
  EXPECT_EQ(appearance.state(), SystemAppearance::none);
  EXPECT_EQ(changes, 0);
  const QStringList lines =
      DebugCapture::lines().filter(QStringLiteral("systemAppearanceProvider"));
  ASSERT_EQ(lines.size(), 1) << DebugCapture::lines().join('\n').toStdString();
  EXPECT_TRUE(
      lines.first().startsWith(QStringLiteral("systemAppearanceProvider: portal unavailable: ")));
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace marlune

#include "desktop_services_test.moc"
