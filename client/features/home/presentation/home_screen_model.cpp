/*
 * Backs the desktop home screen: the view writes the inputs, and inputsChanged makes its bindings
 * read the pane, rail body and title again, each worked out afresh by the home rules. The
 * constructor queues the stored width's load first and the startup loads second. A drag changes
 * the width in memory, and only the end of the drag writes it to the settings. HomeForms keeps no
 * state; it turns the permissions notifier into plain values and passes them to the same rules.
 */
#include "home_screen_model.h"

#include "core/state/qml_providers.h"
#include "core/storage/settings_store.h"
#include "core/utils/log.h"
#include "features/home/home_rules.h"
#include "features/home/home_startup.h"
#include "features/servers/state/server_permissions.h"

#include <QMetaObject>

namespace marlune {
namespace {

const QString kHomeScreenModelTag = QStringLiteral("HomeScreen");

// The getters cast between these enums by number. Comparing the last members catches a value added
// to one side only, but not two swapped values, so reorder both enums together.
static_assert(static_cast<int>(home::ContentPane::firstRunHero) == HomeScreenModel::FirstRunHero);
static_assert(static_cast<int>(home::RailBody::retry) == HomeScreenModel::RailRetry);

}  // namespace

// The width starts at the default, so views have a usable value before the queued load runs.
HomeScreenModel::HomeScreenModel(QObject* parent)
    : QObject(parent), sidebarWidth_(home::kSidebarDefaultWidth) {
  // Queued on this object: nothing runs once the screen is gone.
  QMetaObject::invokeMethod(this, &HomeScreenModel::loadSidebarWidth, Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      this,
      [] {
        // The container is looked up when the queued call runs, not at construction; without one
        // the loads are skipped.
        if (state::ProviderContainer* container = state::ProvidersQml::container()) {
          home::runStartupLoads(*container);
        }
      },
      Qt::QueuedConnection);
}

HomeScreenModel::Pane HomeScreenModel::contentPane() const {
  // Designated initialisers must follow the declaration order of ContentPaneInputs, or this does
  // not compile.
  return static_cast<Pane>(home::contentPaneFor({
      .callViewExpanded = callViewExpanded_,
      .voiceConnected = voiceConnected_,
      .serverSelected = serverSelected_,
      .selectedChannelId = selectedChannelId_,
      .selectedChannelType = selectedChannelType_,
      .serverCount = serverCount_,
      .serversLoading = serversLoading_,
      .firstRunHeroDismissed = firstRunHeroDismissed_,
  }));
}

HomeScreenModel::Rail HomeScreenModel::railBody() const {
  return static_cast<Rail>(home::railBodyFor(serversLoading_, serverCount_, serversError_));
}

QString HomeScreenModel::columnTitle() const {
  return home::channelColumnTitle(serverSelected_, selectedServerListed_, selectedServerName_);
}

double HomeScreenModel::sidebarMinWidth() {
  return home::kSidebarMinWidth;
}
double HomeScreenModel::sidebarMaxWidth() {
  return home::kSidebarMaxWidth;
}

void HomeScreenModel::dragSidebar(double dx) {
  // Each step adds to the clamped width, so overshoot is not remembered: from 390 a step of 30
  // gives 400, and a following step of -5 gives 395.
  const double next = home::clampSidebarWidth(sidebarWidth_ + dx);
  // Pushing on against a bound leaves the width equal, and no signal is sent.
  if (next != sidebarWidth_) {
    sidebarWidth_ = next;
    emit sidebarWidthChanged();
  }
}

void HomeScreenModel::endSidebarDrag() {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr) {
    return;
  }
  // A failed write is logged and goes no further: the dragged width stays on screen, but the
  // settings do not hold it.
  try {
    container->read(settingsStoreProvider).setDouble(home::kSidebarWidthKey, sidebarWidth_);
  } catch (const SettingsWriteError& e) {
    log(QStringLiteral("Failed to save sidebar width: ") + QString::fromUtf8(e.what()),
        kHomeScreenModelTag, {.level = LogLevels::kWarning});
  }
}

void HomeScreenModel::loadSidebarWidth() {
  state::ProviderContainer* container = state::ProvidersQml::container();
  if (container == nullptr) {
    return;
  }
  SettingsStore& settings = container->read(settingsStoreProvider);
  // With nothing stored the default of 240 stays and no signal is sent.
  if (!settings.contains(home::kSidebarWidthKey)) {
    return;
  }
  // Clamped on reading too, so a stored 900 shows as 400. The stored value itself is left alone
  // until a drag ends.
  const double stored = home::clampSidebarWidth(
      settings.getDouble(home::kSidebarWidthKey, home::kSidebarDefaultWidth));
  if (stored != sidebarWidth_) {
    sidebarWidth_ = stored;
    emit sidebarWidthChanged();
  }
}

QString HomeForms::channelNameHint(const QString& type) {
  return home::channelTypeLook(type).hint;
}

QString HomeForms::channelTypeIcon(const QString& type) {
  return home::channelTypeLook(type).icon;
}

namespace {

// Copies the notifier's rights into the plain struct that the rules take. With a null notifier or
// an unlisted server, the rights stay false and 0, so creating is refused; a listed server with a
// null notifier still gets its notification entry.
home::HeaderPermissions headerPermissions(bool serverFound,
                                          const MyServerPermissionsNotifier* permissions) {
  home::HeaderPermissions p{.serverFound = serverFound};
  if (serverFound && permissions != nullptr) {
    p.isOwner = permissions->isOwner();
    p.bits = permissions->bits();
    p.canOpenSettings = permissions->canOpenSettings();
  }
  return p;
}

}  // namespace

bool HomeForms::canCreateInServer(bool serverFound,
                                  marlune::MyServerPermissionsNotifier* permissions) {
  return home::canCreateInServer(headerPermissions(serverFound, permissions));
}

QVariantList HomeForms::serverOptions(bool serverFound,
                                      marlune::MyServerPermissionsNotifier* permissions,
                                      int notificationLevel) {
  QVariantList entries;
  for (const auto& entry :
       home::serverOptionsEntries(headerPermissions(serverFound, permissions), notificationLevel)) {
    // The entry is copied into a map so that QML can read it by key; these keys must match the
    // names the view uses.
    entries.append(QVariantMap{{QStringLiteral("label"), entry.label},
                               {QStringLiteral("icon"), entry.icon},
                               {QStringLiteral("action"), entry.action},
                               {QStringLiteral("destructive"), entry.destructive}});
  }
  return entries;
}

QString HomeForms::notificationLevelLabel(int level) {
  return home::notificationLevelLabel(level);
}

bool HomeForms::friendsLinkActive(const QString& selectedChannelId) {
  return home::friendsLinkActive(selectedChannelId);
}

}  // namespace marlune
