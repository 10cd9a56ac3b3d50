/*
 * Holds the fixed table of user settings sections, answers lookups and searches from it, and
 * formats the version footer. settingsSections() builds the table on first use and owns it; the
 * lookups hand out references or pointers into it, which callers must not delete. Search and the
 * narrow layout's list read the same table, so a section's texts are changed in one place.
 */
#include "features/settings/settings_sections.h"

#include <algorithm>

namespace marlune {

const QList<SettingsSectionInfo>& settingsSections() {
  // The rows must stand in the enumerators' order, because settingsSectionInfo uses the
  // enumerator's value as an index: `window` has the value 5, so it must be the sixth row. Swapped
  // rows would give one section the label and keywords of another without any error.
  static const QList<SettingsSectionInfo> sections = {
      {SettingsSection::myAccount,
       QStringLiteral("myAccount"),
       QStringLiteral("My Account"),
       QStringLiteral("avatar-default-symbolic"),
       {QStringLiteral("profile"), QStringLiteral("username"), QStringLiteral("email"),
        QStringLiteral("avatar"), QStringLiteral("description"), QStringLiteral("tag")},
       true},
      {SettingsSection::security,
       QStringLiteral("security"),
       QStringLiteral("Security"),
       QStringLiteral("security-high-symbolic"),
       {QStringLiteral("password"), QStringLiteral("2fa"), QStringLiteral("two factor"),
        QStringLiteral("totp"), QStringLiteral("devices"), QStringLiteral("sessions")},
       true},
      {SettingsSection::privacy,
       QStringLiteral("privacy"),
       QStringLiteral("Privacy"),
       QStringLiteral("changes-prevent-symbolic"),
       {QStringLiteral("dm"), QStringLiteral("presence"), QStringLiteral("online"),
        QStringLiteral("data"), QStringLiteral("e2e"), QStringLiteral("encryption")},
       true},
      {SettingsSection::appearance,
       QStringLiteral("appearance"),
       QStringLiteral("Appearance"),
       QStringLiteral("applications-graphics-symbolic"),
       {QStringLiteral("theme"), QStringLiteral("dark"), QStringLiteral("light"),
        QStringLiteral("accent"), QStringLiteral("color"), QStringLiteral("hue")},
       false},
      {SettingsSection::notifications,
       QStringLiteral("notifications"),
       QStringLiteral("Notifications"),
       QStringLiteral("preferences-system-notifications-symbolic"),
       {QStringLiteral("sound"), QStringLiteral("badge"), QStringLiteral("desktop"),
        QStringLiteral("email"), QStringLiteral("mention")},
       false},
      {SettingsSection::window,
       QStringLiteral("window"),
       QStringLiteral("Window"),
       QStringLiteral("window-new-symbolic"),
       {QStringLiteral("tray"), QStringLiteral("autostart"), QStringLiteral("minimize"),
        QStringLiteral("startup")},
       false},
      {SettingsSection::voiceAndVideo,
       QStringLiteral("voiceAndVideo"),
       QStringLiteral("Voice & Video"),
       QStringLiteral("audio-input-microphone-symbolic"),
       {QStringLiteral("mic"), QStringLiteral("microphone"), QStringLiteral("speaker"),
        QStringLiteral("audio"), QStringLiteral("echo"), QStringLiteral("noise"),
        QStringLiteral("agc"), QStringLiteral("push to talk"), QStringLiteral("ptt"),
        QStringLiteral("camera"), QStringLiteral("video"), QStringLiteral("codec")},
       false},
  };
  return sections;
}

const SettingsSectionInfo& settingsSectionInfo(SettingsSection section) {
  // `voiceAndVideo` has the value 6, the last index of the seven rows. An enumerator added without
  // a row would index past the end.
  return settingsSections().at(static_cast<int>(section));
}

const SettingsSectionInfo* settingsSectionByKey(const QString& key) {
  const auto& all = settingsSections();
  // The key must match exactly, letter case included: "security" is found, "Security" is not.
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const SettingsSectionInfo& info) { return info.key == key; });
  return found == all.end() ? nullptr : &*found;
}

bool settingsSectionMatches(SettingsSection section, const QString& query) {
  if (query.isEmpty()) {
    return true;
  }
  // The query isn't trimmed, so a single space is a real search that finds only sections with a
  // space in the label or a keyword, such as "My Account".
  const QString wanted = query.toLower();
  const auto& info = settingsSectionInfo(section);
  if (info.label.toLower().contains(wanted)) {
    return true;
  }
  // "Mail" becomes "mail", which is part of the keyword "email", so it finds both My Account and
  // Notifications though neither label holds it.
  return std::any_of(info.keywords.begin(), info.keywords.end(),
                     [&](const QString& keyword) { return keyword.toLower().contains(wanted); });
}

QList<SettingsSection> narrowSettingsSections() {
  QList<SettingsSection> out;
  // Walking the table keeps the sidebar's order.
  for (const auto& info : settingsSections()) {
    if (info.section != SettingsSection::window) {
      out.append(info.section);
    }
  }
  return out;
}

QString versionFooterFirstLine(const QString& name, const QString& version, const QString& build) {
  if (name.isEmpty() || version.isEmpty()) {
    return QStringLiteral("…");
  }
  return name + QLatin1Char(' ') + version + QLatin1Char('+') + build;
}

QString versionFooterSecondLine(const QString& osVersion) {
  constexpr int kLongest = 30;
  // The mark is added on top of the limit: 30 characters stay whole, while 31 become the first 30
  // and "…".
  const QString shown =
      osVersion.size() > kLongest ? osVersion.left(kLongest) + QStringLiteral("…") : osVersion;
  return QStringLiteral("linux • ") + shown;
}

}  // namespace marlune
