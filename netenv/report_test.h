// The environment report under test: the console and the run log file captured apart, stand-in
// tools first on PATH, and a public-address service that answers what the test says.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runlog/runlog.h"
#include "netenv/report.h"
#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::netenv {

// Captures the console and the run log file apart.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runlog::setConsole([this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      console_.emplace_back(bytes);
      return true;
    });
    runlog::installFile([this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      file_ += bytes;
      return true;
    });
  }
  void TearDown() override {
    runlog::installFile(nullptr);
    runlog::setConsole(nullptr);
  }
  std::vector<std::string> console() {
    std::lock_guard lock(mutex_);
    return console_;
  }
  // How often the console said that the report could not be written, counting each language's
  // line, which must come as a pair.
  size_t writeFailures(const std::string& report) {
    size_t chinese = 0, english = 0;
    for (const auto& text : console()) {
      chinese += startsWith(text, "無法寫入環境報告 " + report + ": ");
      english += startsWith(text, "Failed to write the environment report " + report + ": ");
    }
    EXPECT_EQ(chinese, english);
    return chinese;
  }
  std::string file() {
    std::lock_guard lock(mutex_);
    return file_;
  }
  PublicAddressFetch answer(std::string body, Error error = {}) {
    return [this, body, error](const std::string& url) {
      fetched_.push_back(url);
      return PublicAnswer{body, error};
    };
  }

  testsupport::TempFolder tmp_;
  std::string tools_ = tmp_.folder("tools");
  testsupport::ScopedEnvironment path_{"PATH", tools_};
  std::string report_ = platform::joinPath(tmp_.path(), kReportName);
  std::vector<std::string> fetched_;

 private:
  std::mutex mutex_;
  std::vector<std::string> console_;
  std::string file_;
};

}  // namespace vopa::netenv
