#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace marlune {

// The sections of the user settings screen, in the sidebar's order.
enum class SettingsSection {
  myAccount,
  security,
  privacy,
  appearance,
  notifications,
  window,
  voiceAndVideo
};

struct SettingsSectionInfo {
  SettingsSection section;
  QString key;  // the enumerator's name, which views use
  QString label;
  QString icon;
  QStringList keywords;
  bool userSettings;  // "USER SETTINGS" rather than "APP SETTINGS"
};

const QList<SettingsSectionInfo>& settingsSections();
const SettingsSectionInfo& settingsSectionInfo(SettingsSection section);
// The section of a key, or none for an unknown key.
const SettingsSectionInfo* settingsSectionByKey(const QString& key);

// True for an empty query; otherwise whether the lower-cased label or any
// lower-cased keyword contains the lower-cased query (a plain substring test).
bool settingsSectionMatches(SettingsSection section, const QString& query);

// The narrow layout's list: every section except "Window".
QList<SettingsSection> narrowSettingsSections();

// The version footer's two lines: "<name> <version>+<build>" ("…" while the
// information is missing), and "linux • " with the operating-system version,
// cut to its first 30 characters and "…" when longer.
QString versionFooterFirstLine(const QString& name, const QString& version, const QString& build);
QString versionFooterSecondLine(const QString& osVersion);

}  // namespace marlune
