/*
 * Gives a test the path of the built client and an environment rooted in a temporary home, then
 * finds the log below that home. The test starts its own QProcess with both. SetUp has to succeed
 * first, as it fills in the path and checks that the home could be made.
 */
#pragma once

// The built client (MARLUNE_BINARY_DIR/client/marlune_app) run as a process
// of its own in a temporary HOME, offscreen, with the API on loopback.
#include "spin_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace marlune::testing {

class ClientProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const QByteArray bin = qgetenv("MARLUNE_BINARY_DIR");
    if (bin.isEmpty()) {
      GTEST_SKIP() << "MARLUNE_BINARY_DIR is not set";
    }
    app_ = QString::fromUtf8(bin) + QStringLiteral("/client/marlune_app");
    ASSERT_TRUE(QFile::exists(app_)) << app_.toStdString();
    ASSERT_TRUE(home_.isValid());
  }
  // Starts from the caller's environment and overrides it. The XDG paths are set as well as HOME,
  // since inherited ones would win over it and lead the client to the real user's files.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = home_.path();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MARLUNE_API_HOST"), QStringLiteral("127.0.0.1"));
    return env;
  }
  // Hidden is needed to descend into dot directories such as .local. Empty while no log exists.
  QString logFile() const {
    QDirIterator it(home_.path(), {QStringLiteral("marlune.log")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
  }
  QString readLog() const {
    const QString path = logFile();
    if (path.isEmpty()) {
      return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // A kill gives the client no chance to shut down in order; the wait then reaps it, for at most
  // five seconds.
  void stop(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
  }
  QString app_;
  QTemporaryDir home_;
};

}  // namespace marlune::testing
