#include "core/storage/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <optional>

namespace marlune {

namespace {

// QSettings splits keys at "/" and "\\" into groups; escape both (and the
// escape character) so every key is one flat entry.
QString storedKey(const QString& key) {
  QString out;
  out.reserve(key.size());
  for (const QChar c : key) {
    if (c == QLatin1Char('%')) {
      out += QLatin1String("%25");
    } else if (c == QLatin1Char('/')) {
      out += QLatin1String("%2F");
    } else if (c == QLatin1Char('\\')) {
      out += QLatin1String("%5C");
    } else {
      out += c;
    }
  }
  return out;
}

// The key as callers wrote it.
QString callerKey(const QString& stored) {
  QString out;
  out.reserve(stored.size());
  for (qsizetype i = 0; i < stored.size(); ++i) {
    const QStringView code = QStringView(stored).mid(i, 3);
    if (code == QLatin1String("%25")) {
      out += QLatin1Char('%');
    } else if (code == QLatin1String("%2F")) {
      out += QLatin1Char('/');
    } else if (code == QLatin1String("%5C")) {
      out += QLatin1Char('\\');
    } else {
      out += stored.at(i);
      continue;
    }
    i += 2;
  }
  return out;
}

QString defaultSettingsPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  if (dir.isEmpty()) {
    dir = QDir::homePath() + QStringLiteral("/.config/marlune");
  }
  return dir + QStringLiteral("/settings.ini");
}

}  // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultSettingsPath()) {}

SettingsStore::SettingsStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
  QDir().mkpath(QFileInfo(filePath).absolutePath());
}

QVariant SettingsStore::value(const QString& key) const {
  return settings_->value(storedKey(key));
}

bool SettingsStore::contains(const QString& key) const {
  return settings_->contains(storedKey(key));
}

QStringList SettingsStore::keys() const {
  QStringList out;
  for (const QString& stored : settings_->allKeys()) {
    out.append(callerKey(stored));
  }
  return out;
}

QString SettingsStore::getString(const QString& key, const QString& defaultValue) const {
  const QVariant v = value(key);
  return v.isValid() ? v.toString() : defaultValue;
}

bool SettingsStore::getBool(const QString& key, bool defaultValue) const {
  const QVariant v = value(key);
  if (!v.isValid()) return defaultValue;
  const QString text = v.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return defaultValue;
}

qint64 SettingsStore::getInt(const QString& key, qint64 defaultValue) const {
  const QVariant v = value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  const qint64 n = v.toString().toLongLong(&ok);
  return ok ? n : defaultValue;
}

double SettingsStore::getDouble(const QString& key, double defaultValue) const {
  const QVariant v = value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  const double d = v.toString().toDouble(&ok);
  return ok ? d : defaultValue;
}

QStringList SettingsStore::getStringList(const QString& key,
                                         const QStringList& defaultValue) const {
  const QVariant v = value(key);
  if (!v.isValid()) return defaultValue;
  const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
  if (!doc.isArray()) return defaultValue;
  QStringList out;
  for (const QJsonValue& item : doc.array()) {
    out.append(item.toString());
  }
  return out;
}

void SettingsStore::store(const QString& key, const QVariant& newValue) {
  const QString k = storedKey(key);
  const std::optional<QVariant> old =
      settings_->contains(k) ? std::optional<QVariant>(settings_->value(k)) : std::nullopt;
  if (newValue.isValid()) {
    settings_->setValue(k, newValue);
  } else {
    settings_->remove(k);
  }
  settings_->sync();
  if (settings_->status() == QSettings::NoError) {
    return;
  }
  // Put the old value back in memory so readers keep seeing what is on disk.
  if (old) {
    settings_->setValue(k, *old);
  } else {
    settings_->remove(k);
  }
  throw SettingsWriteError("Could not write the setting " + key.toStdString() + " to " +
                           settings_->fileName().toStdString());
}

void SettingsStore::setString(const QString& key, const QString& v) {
  store(key, v);
}
void SettingsStore::setBool(const QString& key, bool v) {
  store(key, v ? QStringLiteral("true") : QStringLiteral("false"));
}
void SettingsStore::setInt(const QString& key, qint64 v) {
  store(key, QString::number(v));
}
void SettingsStore::setDouble(const QString& key, double v) {
  store(key, QString::number(v, 'g', 17));
}
void SettingsStore::setStringList(const QString& key, const QStringList& v) {
  // JSON text: INI cannot tell an empty list from a missing one.
  store(key, QString::fromUtf8(
                 QJsonDocument(QJsonArray::fromStringList(v)).toJson(QJsonDocument::Compact)));
}
void SettingsStore::remove(const QString& key) {
  store(key, QVariant());
}

const state::Provider<SettingsStore> settingsStoreProvider(
    QStringLiteral("settingsStore"), [](state::Ref&) { return std::make_unique<SettingsStore>(); });

}  // namespace marlune
