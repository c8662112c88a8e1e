// Opens the program's log in a fresh temporary directory for one test and
// hands back the lines written, so tests can check what was logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_log/log.hpp"

namespace halvore::testing_support {

class LogCapture {
 public:
  LogCapture() {
    dir_ = std::filesystem::temp_directory_path() /
           ("halvore-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir_);
    EXPECT_NO_THROW(app_log::init(dir_));
  }
  ~LogCapture() {
    app_log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Closes the log and returns its lines; nothing more is recorded after.
  std::vector<std::string> lines() {
    app_log::shutdown();
    std::vector<std::string> out;
    std::ifstream in(dir_ / std::string(app_log::LOG_FILE_NAME));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The lines that end with "[target][LEVEL] message".
  static size_t count(const std::vector<std::string>& lines, std::string_view target, std::string_view level,
                      std::string_view message) {
    const std::string tail = "[" + std::string(target) + "][" + std::string(level) + "] " + std::string(message);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    }));
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

}  // namespace halvore::testing_support
