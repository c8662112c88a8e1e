// A tiny random-weight model of the real model's architecture, made once per
// test run by make_tiny_model.py (Debian's python3 with numpy), with the
// reference vectors that script computes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace halvore::embedding::testing {

struct TinyModel {
  std::filesystem::path dir;
  std::vector<std::string> texts;
  std::vector<std::vector<int32_t>> ids;
  std::vector<std::vector<double>> vectors;
};

inline const TinyModel& tiny_model() {
  static halvore::testing::TempDir folder("halvore-tiny-model-");
  static TinyModel model = [] {
    TinyModel m;
    m.dir = folder.path();
    std::string cmd =
        "/usr/bin/python3 '" HALVORE_SOURCE_DIR "/tests/embedding/make_tiny_model.py' '" + m.dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_tiny_model.py failed");
    auto ref = nlohmann::json::parse(std::ifstream(m.dir / "reference.json"));
    m.texts = ref["texts"].get<std::vector<std::string>>();
    m.ids = ref["ids"].get<std::vector<std::vector<int32_t>>>();
    m.vectors = ref["vectors"].get<std::vector<std::vector<double>>>();
    return m;
  }();
  return model;
}

}  // namespace halvore::embedding::testing
