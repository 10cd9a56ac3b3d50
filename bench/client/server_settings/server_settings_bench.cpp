// The server settings page's members over 10,000 members and 50 roles (each
// member holding three): a keystroke of the Members tab's filter, the sort of
// a whole new list, the role counts, and the tab from its creation to its
// first frame swapped offscreen. Run inside scripts/test-session.
#include "app/startup/startup.h"
#include "bench_support.h"
#include "core/state/qml_providers.h"
#include "features/servers/state/server_settings_state.h"
#include "features/settings/presentation/server_settings_qml.h"
#include "features/settings/server/server_settings_rules.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <memory>

// Links the statically built QML plugin into this binary. Without it the engine could not resolve
// `import Marlune` in the source that show() compiles.
Q_IMPORT_QML_PLUGIN(MarlunePlugin)

namespace {

using namespace marlune;
using Clock = std::chrono::steady_clock;

constexpr int kMembers = 10'000;
constexpr int kRoles = 50;

// The notifier with a state put in place.
class BenchSettings : public ServerSettingsNotifier {
 public:
  using ServerSettingsNotifier::ServerSettingsNotifier;
  void put(ServerSettingsState next) { setState(std::move(next)); }
};

// Builds the same server for the same salt. 7919 shares no factor with 10,000, so the user names
// are all different, and a new salt shifts every one of them: member 1 is "user7919" with salt 0
// and "user7920" with salt 1.
ServerSettingsState bigServer(int salt = 0) {
  ServerSettingsState s;
  models::ServerInfo server;
  server.id = QStringLiteral("big");
  server.name = QStringLiteral("Big Server");
  server.ownerId = QStringLiteral("m17");
  s.server = server;
  for (int r = 0; r < kRoles; ++r) {
    models::ServerRoleInfo role;
    role.id = QStringLiteral("r") + QString::number(r);
    role.name = QStringLiteral("Role ") + QString::number(r);
    role.position = kRoles - r;
    role.isDefault = r == 0;
    // Every third role stays without a colour. The product stays below 24 bits for 50 roles (r =
    // 49 gives 0xFF93F657), so it never reaches the alpha byte; many more roles would.
    if (r % 3 != 0) role.color = 0xFF000000u | static_cast<quint32>(r * 0x030507);
    s.roles.append(role);
  }
  s.members.reserve(kMembers);
  for (int i = 0; i < kMembers; ++i) {
    models::MemberInfo m;
    m.userId = QStringLiteral("m") + QString::number(i);
    // Names in no order: the sort has work to do.
    m.username = QStringLiteral("user") + QString::number((i * 7919 + salt) % kMembers);
    // The steps 0, 17 and 34 differ modulo 50, so a member never holds a role twice: member 20
    // gets r20, r37 and r4. Each role ends up with 600 members.
    for (int k = 0; k < 3; ++k)
      m.roleIds.append(QStringLiteral("r") + QString::number((i + k * 17) % kRoles));
    s.members.append(m);
  }
  return s;
}

struct Scene {
  Scene() : settings(bench::offlineClient()) {
    state::ProvidersQml::setContainer(&container);
    exposeFrameProvidersToQml();
    settings.put(bigServer());
    model.setNotifier(&settings);
    model.setServerId(QStringLiteral("big"));
    model.setSelfId(QStringLiteral("m3"));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  ~Scene() {
    // The window goes first, and events left by its teardown run while the container is still set.
    // The global pointer is cleared before the container member itself is destroyed.
    root.reset();
    QCoreApplication::processEvents();
    state::ProvidersQml::setContainer(nullptr);
  }
  // The Members tab in a window; the time to its first frame swapped.
  double show() {
    // The window of an earlier call is torn down before the clock starts, so only creation and the
    // first frame are measured.
    root.reset();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Marlune\nWindow { id: win; width: 900; height: 720;"
        " visible: true\n  property ServerSettingsModel pageModel\n"
        "  ServerMembersTab { anchors.fill: parent; serverId: \"big\";"
        " model: win.pageModel } }",
        QUrl(QStringLiteral("qrc:/server_settings_bench.qml")));
    // The model is handed over as an initial property, so it is in place before creation completes
    // and the tab does not start with a null model.
    root.reset(component.createWithInitialProperties(
        {{QStringLiteral("pageModel"), QVariant::fromValue(static_cast<QObject*>(&model))}}));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    // A failed compile or creation leaves root null, the cast then gives null too, and the run
    // aborts with the QML errors.
    if (window == nullptr) qFatal("%s", qPrintable(component.errorString()));
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    while (!swapped) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Members are destroyed in reverse order: root before its engine, the model before the notifier
  // it was given, and the container last. Keep this order when adding fields.
  state::ProviderContainer container;
  BenchSettings settings;
  ServerSettingsModel model;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
};

// Created on first use, because it needs the QGuiApplication from main, and shared by the
// benchmarks. It lives on the heap so that main decides when it ends.
Scene& scene() {
  static auto* s = new Scene();
  return *s;
}

// One keystroke each: "u", "us", … "user12", then back to empty.
void BM_FilterPerKeystroke(benchmark::State& st) {
  Scene& s = scene();
  const QString typed = QStringLiteral("user12");
  int at = 0;
  for (auto _ : st) {
    at = (at + 1) % (typed.size() + 1);
    s.model.setMemberQuery(typed.left(at));
    benchmark::DoNotOptimize(s.model.members()->rowCount());
  }
  // The scene is shared, so a query left over from the last keystroke would leave the list
  // filtered for the next benchmark.
  s.model.setMemberQuery(QString());
  st.counters["members"] = kMembers;
}
BENCHMARK(BM_FilterPerKeystroke)->Unit(benchmark::kMillisecond);

// A whole new list (every name changed) through the keyed model and the sort.
void BM_NewListSorted(benchmark::State& st) {
  Scene& s = scene();
  int salt = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // Building the list is kept out of the timing. The salt starts at 1, so the first list already
    // differs from the salt 0 list that Scene puts in.
    ServerSettingsState next = bigServer(++salt);
    st.ResumeTiming();
    s.settings.put(std::move(next));
    benchmark::DoNotOptimize(s.model.members()->rowCount());
  }
}
BENCHMARK(BM_NewListSorted)->Unit(benchmark::kMillisecond);

// Needs no scene: it counts 30,000 role ids, three for each member, straight from the plain list.
void BM_RoleCounts(benchmark::State& st) {
  const ServerSettingsState s = bigServer();
  for (auto _ : st) {
    benchmark::DoNotOptimize(server_settings::roleMemberCounts(s.members));
  }
  st.counters["roles"] = kRoles;
}
BENCHMARK(BM_RoleCounts)->Unit(benchmark::kMicrosecond);

void BM_MembersTabFirstFrame(benchmark::State& st) {
  for (auto _ : st) {
    st.SetIterationTime(scene().show());
  }
}
// show() measures itself and returns seconds, hence the manual time. The count is fixed because
// each iteration builds a whole window.
BENCHMARK(BM_MembersTabFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is constructed, which is when Qt picks its platform
  // plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The scene's window and engine have to go while the application still exists. If a filter ran
  // no benchmark that uses the scene, this call creates it just to delete it.
  delete &scene();
  return 0;
}
