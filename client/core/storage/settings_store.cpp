/*
 * Keeps settings as text in an INI file and reads them back with typed getters that fall back to a
 * default. Keys are escaped on the way in and unescaped when listed. Each setter goes through
 * store, which writes to disk at once and either succeeds, after setting a damaged file aside if
 * need be, or restores the old value in memory and throws. The constructor makes the same damage
 * check before it opens the file.
 */
#include "core/storage/settings_store.h"

#include "core/utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringDecoder>

#include <optional>

namespace marlune {

namespace {

// QSettings splits keys at "/" and "\\" into groups; escape both (and the
// escape character) so every key is one flat entry.
QString storedKey(const QString& key) {
  QString out;
  out.reserve(key.size());
  for (const QChar c : key) {
    // The escape character itself is escaped, which keeps the mapping reversible: "a/b%" becomes
    // "a%2Fb%25".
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
    // Near the end the view is shorter than three characters and matches no code.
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
    // Skips the rest of the code, so its characters are not read again: "%252F" gives "%2F", not
    // "/".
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

SettingsStore::SettingsStore(const QString& filePath) {
  QDir().mkpath(QFileInfo(filePath).absolutePath());
  if (unusable(filePath)) {
    setAside(filePath);
  }
  settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
  // Text that passed the first check can still fail to parse as INI; that file is then set aside
  // too.
  if (settings_->status() == QSettings::FormatError) {
    settings_.reset();
    setAside(filePath);
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
  }
}

bool SettingsStore::unusable(const QString& filePath) {
  const QFileInfo info(filePath);
  if (!info.exists()) {
    return false;
  }
  if (!info.isFile()) {
    return true;  // a directory, a socket, …
  }
  // The file is text as written here: NUL bytes or broken UTF-8 are damage.
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    return false;  // not readable now: a write failure, not a damaged file
  }
  const QByteArray head = file.read(kCheckedBytes);
  if (head.contains('\0')) {
    return true;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() works lazily: making the QString runs the decoder, so hasError() has an answer only
  // after this line.
  const QString text = utf8.decode(head);
  // A head of full length may end in the middle of a character, so broken UTF-8 counts only when
  // the whole file was shorter than the limit.
  return utf8.hasError() && head.size() < kCheckedBytes;
}

bool SettingsStore::setAside(const QString& filePath) {
  QString aside = filePath + QStringLiteral(".unreadable");
  // exists() follows links and is false for a dangling one, hence the second test. With
  // ".unreadable" taken, the next name tried is ".unreadable-2".
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
    aside = filePath + QStringLiteral(".unreadable-") + QString::number(n);
  }
  if (!QDir().rename(filePath, aside)) {
    log(QStringLiteral("Could not set the unreadable settings file %1 aside").arg(filePath),
        QStringLiteral("Settings"), {.level = LogLevels::kError});
    return false;
  }
  log(QStringLiteral("Set the unreadable settings file %1 aside as %2; it is written anew")
          .arg(filePath, aside),
      QStringLiteral("Settings"), {.level = LogLevels::kWarning});
  return true;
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
  // Only these exact words count; "1" or "TRUE" gives the default.
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return defaultValue;
}

qint64 SettingsStore::getInt(const QString& key, qint64 defaultValue) const {
  const QVariant v = value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  // Text such as "12abc" or a number beyond 64 bits clears `ok` and gives the default.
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
    // An item that is not a string becomes "", so the list keeps its length.
    out.append(item.toString());
  }
  return out;
}

void SettingsStore::store(const QString& key, const QVariant& newValue) {
  const QString k = storedKey(key);
  const QString path = settings_->fileName();
  // An earlier failure's status stays with its QSettings: begin with a fresh one.
  if (settings_->status() != QSettings::NoError) {
    auto fresh = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (fresh->status() == QSettings::NoError) {
      settings_ = std::move(fresh);
    }
  }
  // Taken before the change, under the escaped keys, so that the whole content can be written to a
  // new file if the present one turns out damaged.
  QList<std::pair<QString, QVariant>> known;
  for (const QString& existing : settings_->allKeys()) {
    known.append({existing, settings_->value(existing)});
  }
  const auto apply = [&](QSettings& to) {
    if (newValue.isValid()) {
      to.setValue(k, newValue);
    } else {
      to.remove(k);
    }
    // sync() writes now, so that a disk error shows in status() here; an invalid QVariant above
    // means removal.
    to.sync();
    return to.status() == QSettings::NoError;
  };
  const std::optional<QVariant> old =
      settings_->contains(k) ? std::optional<QVariant>(settings_->value(k)) : std::nullopt;
  if (apply(*settings_)) {
    return;
  }
  // A directory or a damaged file in the file's place is set aside, and what
  // was known is written anew.
  if (unusable(path)) {
    setAside(path);
  }
  auto fresh = std::make_unique<QSettings>(path, QSettings::IniFormat);
  for (const auto& [existing, value] : known) {
    fresh->setValue(existing, value);
  }
  // The copied entries still hold the old value; apply() overwrites or removes it. The new object
  // replaces settings_ only once its write has succeeded.
  if (fresh->status() == QSettings::NoError && apply(*fresh)) {
    settings_ = std::move(fresh);
    return;
  }
  // Put the old value back in memory so readers keep seeing what is on disk.
  if (old) {
    settings_->setValue(k, *old);
  } else {
    settings_->remove(k);
  }
  throw SettingsWriteError("Could not write the setting " + key.toStdString() + " to " +
                           path.toStdString());
}

void SettingsStore::setString(const QString& key, const QString& v) {
  // Even an empty string is a valid QVariant and is stored, unlike the invalid one that remove()
  // passes.
  store(key, v);
}
void SettingsStore::setBool(const QString& key, bool v) {
  // getBool accepts just these two words.
  store(key, v ? QStringLiteral("true") : QStringLiteral("false"));
}
void SettingsStore::setInt(const QString& key, qint64 v) {
  store(key, QString::number(v));
}
void SettingsStore::setDouble(const QString& key, double v) {
  // 17 significant digits bring back the same double: 0.1 is stored as 0.10000000000000001.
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
