#pragma once

#include "core/services/file_logger.h"
#include "spin_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <QCoroTask>

#include <utility>

namespace marlune::testing {

// Runs a task to its end on the event loop.
inline void finish(QCoro::Task<> task) {
  bool done = false;
  auto waiter = [](QCoro::Task<> inner, bool& flag) -> QCoro::Task<> {
    co_await inner;
    flag = true;
  }(std::move(task), done);
  ASSERT_TRUE(spinUntil([&done] { return done; }));
}

// What the test added to this process's log file. Other tests of the program
// open logs of their own: the first LogFile after them takes ours back.
class LogFile {
 public:
  LogFile() {
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/marlune.log");
    if (FileLogger::instance() == nullptr || FileLogger::instance()->logFilePath() != path) {
      FileLogger::resetForTesting();
      FileLogger::initWithDir(dir.path(), LogLevel::debug);
    }
    start_ = readAll().size();
  }
  QString text() const { return readAll().mid(start_); }

 private:
  static QString readAll() {
    if (FileLogger::instance() == nullptr) {
      return {};
    }
    QFile file(FileLogger::instance()->logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  qsizetype start_ = 0;
};

}  // namespace marlune::testing
