/*
 * Drives the client's connection status, app visibility, window focus and device services through
 * direct calls and compares what each one reports with fixed expectations. Channel states go into
 * a Broadcast, the notifier turns them into statuses, and a listener collects those in order. The
 * last test wires the same parts together in a provider container on a loopback endpoint and then
 * lets the container go, which has to close the client's state stream.
 */
#include "net_test_support.h"

#include "core/providers/api/api_providers.h"
#include "core/services/api/connectivity.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marlune::api {
namespace {

using S = ChannelState;
using C = ConnectivityStatus;

// An idle channel is read by what came before it: after ready it publishes nothing, so three
// states give two statuses, while after connecting it publishes connecting a second time. Equal
// statuses in a row are not merged, as ready twice gives online twice.
TEST(Connectivity, ChannelStatesMapToStatus) {
  const struct {
    const char* name;
    std::vector<S> states;
    std::vector<C> published;
  } cases[] = {
      {"connecting ready idle", {S::connecting, S::ready, S::idle}, {C::connecting, C::online}},
      {"connecting idle", {S::connecting, S::idle}, {C::connecting, C::connecting}},
      {"failure after ready",
       {S::ready, S::transientFailure, S::ready},
       {C::online, C::offline, C::online}},
      {"shutdown", {S::ready, S::shutdown}, {C::online, C::offline}},
      {"same status again", {S::ready, S::ready}, {C::online, C::online}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcast<ChannelState> channel;
    ConnectivityNotifier notifier(channel);
    EXPECT_EQ(notifier.state().status, C::connecting);
    std::vector<C> published;
    // Listening starts after construction, so the initial connecting checked above does not show
    // up in `published`.
    auto sub = notifier.listen([&](const ConnectivityState&, const ConnectivityState& next) {
      published.push_back(next.status);
    });
    for (S s : c.states) {
      channel.add(s);
    }
    // Nothing spins the event loop between add() and this check, so the notifier has to publish
    // within add() itself.
    EXPECT_EQ(published, c.published);
  }
}

TEST(AppVisibility, LifecycleStatesMapToVisibility) {
  using L = AppLifecycleState;
  // The last state decides, whatever came before it: hidden, then resumed, then inactive ends
  // visible. Inactive counts as visible; hidden, paused and detached do not.
  const struct {
    L initial;
    std::vector<L> changes;
    bool visible;
  } cases[] = {
      {L::resumed, {}, true},
      {L::hidden, {}, false},
      {L::paused, {}, false},
      {L::inactive, {}, true},
      {L::hidden, {L::resumed, L::inactive}, true},
      {L::resumed, {L::paused, L::detached}, false},
      {L::resumed, {L::hidden}, false},
  };
  for (const auto& c : cases) {
    AppVisibleNotifier notifier(c.initial);
    for (L s : c.changes) {
      notifier.onLifecycleStateChanged(s);
    }
    EXPECT_EQ(notifier.state(), c.visible) << static_cast<int>(c.initial);
  }
}

TEST(AppVisible, MainWindowVisibilityDecidesWhateverTheFocus) {
  EXPECT_FALSE(AppVisibleNotifier::shownIn(QWindow::Hidden));
  EXPECT_FALSE(AppVisibleNotifier::shownIn(QWindow::Minimized));
  for (auto v :
       {QWindow::Windowed, QWindow::Maximized, QWindow::FullScreen, QWindow::AutomaticVisibility}) {
    EXPECT_TRUE(AppVisibleNotifier::shownIn(v)) << static_cast<int>(v);
  }
}

TEST(WindowFocus, ListenersHearChangesOnly) {
  WindowFocusService focus;
  std::vector<bool> heard;
  const auto id = focus.addListener([&](bool f) { heard.push_back(f); });
  // The service starts unfocused, so this first true is a change and is heard. The repeat is
  // dropped, the false is heard, and the true after removeListener reaches nobody, which leaves
  // {true, false}.
  focus.setFocused(true);
  focus.setFocused(true);
  focus.setFocused(false);
  focus.removeListener(id);
  focus.setFocused(true);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST(DeviceState, ProtectedDataIsAvailableOnTheDesktop) {
  EXPECT_TRUE(testing::await(DeviceStateService::isProtectedDataAvailable()));
  bool heard = false;
  auto sub =
      NetworkChangeService::instance().changes().listen([&](const QStringList&) { heard = true; });
  EXPECT_EQ(&NetworkChangeService::instance(), &NetworkChangeService::instance());
  // Subscribing must not replay anything to a new listener.
  EXPECT_FALSE(heard);
}

TEST(ApiProviders, ConnectivityFollowsTheContainersClient) {
  // The built-in endpoint is read once per process: keep it on loopback.
  setenv("MARLUNE_API_HOST", "127.0.0.1", 1);
  // Both variables have to be set before the first container.read() below, because a later value
  // would be ignored for the rest of the process.
  setenv("MARLUNE_API_PORT", "9", 1);
  bool closed = false;
  // The subscription and `closed` live outside the inner scope so that they outlast the container
  // and can record its end.
  state::Subscription sub;
  {
    state::ProviderContainer container;
    auto& connectivity = container.read(connectivityProvider);
    EXPECT_EQ(connectivity.state().status, C::connecting);
    auto& client = container.read(grpcClientProvider);
    EXPECT_EQ(client.host(), "127.0.0.1");
    EXPECT_EQ(client.port(), 9);
    sub =
        client.connectionStateChanges().listen([](const ChannelState&) {}, [&] { closed = true; });
    auto& recovery = container.read(connectionRecoveryServiceProvider);
    EXPECT_TRUE(recovery.isActive());
    recovery.attachWindowFocus(&container.read(windowFocusServiceProvider));
    EXPECT_TRUE(container.read(appVisibleProvider).state());
    exposeApiProvidersToQml();
    EXPECT_EQ(container.readByName("connectivity"), &connectivity);
  }
  // Nobody disposes the client by hand here: destroying the container is what has to run the done
  // callback.
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace marlune::api
