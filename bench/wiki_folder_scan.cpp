// Listing and reading a large wiki folder, beside the shell tools doing the
// same work: 20,000 markdown files in 2,000 folders (plus one text file per
// folder that the listing must skip), listed with `list_wiki_folder_paths`
// and with `find -name '*.md'`; 1,000 of them read with `read_wiki_files`
// and with one `cat` of the same files. Warm page cache; median of the runs.
// Also the time to start watching the folder (one inotify watch per folder),
// which the program spends on its main thread.
//
//   wiki_folder_scan [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "wiki/folder_watch.hpp"
#include "wiki/wiki_files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %.200s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const fs::path root = fs::temp_directory_path() / ("halvore-wiki-bench-" + std::to_string(::getpid()));

  // Two levels: 40 topics of 50 folders, ten notes of about 2 KiB each.
  const std::string body = [] {
    std::string s = "# Note\n\n";
    while (s.size() < 2048) s += "Some interview material, a line of prose to make the file realistic.\n";
    return s;
  }();
  std::vector<std::string> relative;
  for (int f = 0; f < 2000; ++f) {
    const std::string dir = "topic" + std::to_string(f / 50) + "/folder" + std::to_string(f % 50);
    fs::create_directories(root / dir);
    for (int n = 0; n < 10; ++n) {
      const std::string rel = dir + "/note" + std::to_string(n) + ".md";
      std::ofstream(root / rel) << body;
      relative.push_back(rel);
    }
    std::ofstream(root / dir / "readme.txt") << "not markdown\n";
  }
  std::vector<std::string> chosen;
  for (size_t i = 0; i < relative.size(); i += relative.size() / 1000) chosen.push_back(relative[i]);

  size_t listed = 0;
  const double list_ms = median_ms(runs, [&] { listed = halvore::wiki::list_wiki_folder_paths(root.string()).size(); });
  const double find_ms =
      median_ms(runs, [&] { run_shell("find " + quoted(root.string()) + " -name '*.md' > /dev/null"); });

  size_t read = 0;
  const double read_ms = median_ms(runs, [&] { read = halvore::wiki::read_wiki_files(root.string(), chosen).size(); });
  std::string cat = "cd " + quoted(root.string()) + " && cat";
  for (const auto& rel : chosen) cat += " " + rel;
  cat += " > /dev/null";
  const double cat_ms = median_ms(runs, [&] { run_shell(cat); });

  halvore::wiki::FolderWatch watch([](std::string_view, const halvore::json::Value&) {});
  const double watch_ms = median_ms(runs, [&] { watch.start(root.string()); });
  watch.stop();

  std::printf("list %zu of %zu files:  list_wiki_folder_paths %7.1f ms   find -name '*.md' %7.1f ms   ratio %.2f\n",
              listed, relative.size() + 2000, list_ms, find_ms, list_ms / find_ms);
  std::printf("read %zu files:           read_wiki_files        %7.1f ms   cat               %7.1f ms   ratio %.2f\n",
              read, read_ms, cat_ms, read_ms / cat_ms);
  std::printf("start watching 2000 folders: %.1f ms\n", watch_ms);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
