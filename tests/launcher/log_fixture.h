// A test fixture whose suite writes the launcher log into a directory of its
// own; each test starts with an empty log and reads it back without times.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "log.h"
#include "support.h"

namespace marlune::launcher::test {

class LauncherLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logdir_ = new TempDir();
    log::init(logdir_->path());
  }
  static void TearDownTestSuite() {
    delete logdir_;
    logdir_ = nullptr;
  }
  void SetUp() override {
    std::error_code ec;
    fs::remove(logdir_->path() / "launcher.log", ec);
  }
  // The log's lines with the timestamp cut off: "[LEVEL] message".
  static std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& line : read_lines(logdir_->path() / "launcher.log")) {
      out.push_back(line.substr(line.find(']') + 2));
    }
    return out;
  }

  static inline TempDir* logdir_ = nullptr;
};

}  // namespace marlune::launcher::test
