#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace marlune::testing {

// Points an engine test build's environment variable at a file in a temporary
// folder for the life of the object; `lines` reads what the build recorded.
class EngineFile {
 public:
  explicit EngineFile(const char* variable, const QByteArray& content = {})
      : variable_(variable), path_(dir_.filePath(QString::fromLatin1(variable))) {
    write(content);
    ::setenv(variable_, path_.toLocal8Bit().constData(), 1);
  }
  ~EngineFile() { ::unsetenv(variable_); }
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  void write(const QByteArray& content) {
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(content);
    }
  }
  QStringList lines() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The recorded lines that start with `prefix`.
  QStringList calls(const QString& prefix) const {
    return lines().filter(
        QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
  }
  void clear() { write({}); }
  QString path() const { return path_; }

 private:
  QTemporaryDir dir_;
  const char* variable_;
  QString path_;
};

}  // namespace marlune::testing
