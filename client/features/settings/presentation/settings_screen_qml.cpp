/*
 * Answers the settings views' questions through static functions that hold no state. Section keys
 * go out as plain strings and come back as arguments; each lookup resolves the key again through
 * settingsSectionByKey, and an unknown key gives an empty text or false instead of an error. The
 * footer lines and the search rule are forwarded to shared functions, while the anchor lookup
 * walks the live item tree.
 */
#include "features/settings/presentation/settings_screen_qml.h"

#include "core/utils/log.h"
#include "features/settings/settings_sections.h"

#include <QQuickItem>
#include <QSysInfo>

#include <algorithm>

#define MARLUNE_TEXT_OF(x) #x
// The extra step is needed because # does not expand its argument. With MARLUNE_APP_VERSION
// defined as 1.2 this gives "1.2", whereas MARLUNE_TEXT_OF alone would give "MARLUNE_APP_VERSION".
#define MARLUNE_TEXT(x) MARLUNE_TEXT_OF(x)

namespace marlune {

QStringList SettingsScreenFormsQml::sectionKeys() {
  QStringList out;
  for (const auto& info : settingsSections()) {
    out.append(info.key);
  }
  return out;
}

QStringList SettingsScreenFormsQml::narrowSectionKeys() {
  QStringList out;
  for (SettingsSection section : narrowSettingsSections()) {
    out.append(settingsSectionInfo(section).key);
  }
  return out;
}

QString SettingsScreenFormsQml::appName() {
  return QStringLiteral("Marlune");
}

QString SettingsScreenFormsQml::appVersion() {
  return QStringLiteral(MARLUNE_TEXT(MARLUNE_APP_VERSION));
}

QString SettingsScreenFormsQml::buildNumber() {
  return QStringLiteral(MARLUNE_TEXT(MARLUNE_BUILD_NUMBER));
}

QString SettingsScreenFormsQml::osVersion() {
  return QSysInfo::prettyProductName();
}

QString SettingsScreenFormsQml::label(const QString& section) {
  const auto* info = settingsSectionByKey(section);
  return info != nullptr ? info->label : QString();
}

QString SettingsScreenFormsQml::iconName(const QString& section) {
  const auto* info = settingsSectionByKey(section);
  return info != nullptr ? info->icon : QString();
}

bool SettingsScreenFormsQml::userSettings(const QString& section) {
  const auto* info = settingsSectionByKey(section);
  return info != nullptr && info->userSettings;
}

bool SettingsScreenFormsQml::matches(const QString& section, const QString& query) {
  const auto* info = settingsSectionByKey(section);
  return info != nullptr && settingsSectionMatches(info->section, query.trimmed());
}

bool SettingsScreenFormsQml::anyMatches(const QStringList& sections, const QString& query) {
  return std::any_of(sections.begin(), sections.end(),
                     [&](const QString& section) { return matches(section, query); });
}

QString SettingsScreenFormsQml::footerFirstLine(const QString& name, const QString& version,
                                                const QString& build) {
  return versionFooterFirstLine(name, version, build);
}

QString SettingsScreenFormsQml::footerSecondLine(const QString& osVersion) {
  return versionFooterSecondLine(osVersion);
}

QQuickItem* SettingsScreenFormsQml::anchorTarget(QQuickItem* root, const QString& anchorKey,
                                                 const QString& label) {
  QQuickItem* found = nullptr;
  // An item's objectName is empty unless set, so an empty key would match the first unnamed item.
  if (root != nullptr && !anchorKey.isEmpty()) {
    // Taking from the front and appending children at the back walks the tree level by level,
    // starting with root itself, so the match nearest to root wins when names repeat.
    QList<QQuickItem*> queue = {root};
    while (!queue.isEmpty() && found == nullptr) {
      QQuickItem* next = queue.takeFirst();
      if (next->objectName() == anchorKey) {
        found = next;
      }
      queue.append(next->childItems());
    }
  }
  // A null root or an empty key skips the walk and ends here too, with the warning and a null
  // result.
  if (found == nullptr) {
    log(QStringLiteral("scrollToAnchor: the view of the anchor \"") + label +
            QStringLiteral("\" is not in the tree"),
        QStringLiteral("SectionAnchors"), {.level = LogLevels::kWarning});
  }
  return found;
}

}  // namespace marlune
