/*
 * Keeps the selected model in a small JSON file and offers get, save and remove as asynchronous
 * commands. Each command moves its work to the blocking pool, where the path is resolved, the
 * record read and, for writers, changed and put back through a temporary file and a rename.
 * Writers share one mutex; readers take no lock and rely on the rename to see a whole file.
 * Failures surface as CommandError, with the system's or the parser's text appended.
 */
#include "provider/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace halvore::provider {

namespace {

// Read, change and write of the file happen under this lock, so that two
// writers never start from the same old record.
std::mutex writer_mutex;

// Takes the code as an argument so that callers can save errno before cleanup calls change it. On
// Linux, code 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Whether the file can be looked up at all; a file whose status cannot be
// read counts as absent, like a missing one.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole file as UTF-8 text; "Failed to read storage file: {}" otherwise.
std::string read_file_text(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandError("Failed to read storage file: " + os_error_text(errno));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      throw CommandError("Failed to read storage file: " + os_error_text(code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text and not per chunk, since a multi-byte character may straddle two
  // 4096-byte reads.
  if (!text::is_valid_utf8(out)) throw CommandError("Failed to read storage file: stream did not contain valid UTF-8");
  return out;
}

// Lets json::Error through, because storage_save treats an unparsable file as an empty record; the
// variant below turns it into a CommandError for get and remove.
SecureStorage parse_storage(const std::string& text) { return json::read<SecureStorage>(json::parse(text)); }

SecureStorage parse_storage_or_fail(const std::string& text) {
  try {
    return parse_storage(text);
  } catch (const json::Error& e) {
    throw CommandError(std::string("Failed to parse storage file: ") + e.what());
  }
}

// Loops because write may take only part of the data: if 4 of 10 bytes are accepted, the next
// round offers the remaining 6. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `contents` beside `path` under a name of its own, syncs it, renames
// it over `path` and syncs the folder, so that `path` holds either the old or
// the new contents whatever happens in between. The file gets the process's
// default permissions, as a plain create would give it.
void replace_file(const std::filesystem::path& path, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  // The process id separates processes and the counter separates calls within one, giving a suffix
  // such as ".tmp-812-0". Staying in the same folder matters, as rename cannot cross file systems.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // Always throws, so no code after a call to it runs; cleanup has to come before.
  auto fail = [](int code) { throw CommandError("Failed to write storage file: " + os_error_text(code)); };

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
  // The data must be on disk before the rename; otherwise a crash could leave the final name
  // pointing at incomplete contents.
  if (!write_all(fd, contents) || ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail(code);
  }
  // Close can still report a delayed write error, so the old file is not replaced until it
  // succeeds.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    fail(code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    fail(code);
  }
  // The rename itself reaches the disk with the folder's entry.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new contents are already in place by now, so a folder that cannot be opened or synced does
  // not fail the write.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Serializes completely before touching the disk, so a failure there leaves the stored file as it
// was.
void write_storage(const std::filesystem::path& path, const SecureStorage& record) {
  std::string text;
  try {
    text = json::dump(json::write(record));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to serialize storage: ") + e.what());
  }
  replace_file(path, text);
}

}  // namespace

DataDirResolver program_data_dir() {
  return [] { return paths::data_dir(); };
}

std::filesystem::path storage_path(const DataDirResolver& data_dir) {
  paths::Resolved dir = data_dir();
  if (!dir) throw CommandError("Failed to get app data directory: " + dir.error);
  std::error_code ec;
  // An existing directory is not an error here; `ec` is set only when the directory cannot be
  // made.
  std::filesystem::create_directories(*dir.path, ec);
  if (ec) throw CommandError("Failed to create app data directory: " + os_error_text(ec.value()));
  return *dir.path / STORAGE_FILE_NAME;
}

SecureStorage storage_get(const DataDirResolver& data_dir) {
  std::filesystem::path path = storage_path(data_dir);
  // No file yet means nothing was saved: an empty record, not an error.
  if (!file_exists(path)) return {};
  return parse_storage_or_fail(read_file_text(path));
}

void storage_save(const DataDirResolver& data_dir, const std::vector<StorageItem>& items) {
  std::filesystem::path path = storage_path(data_dir);
  std::lock_guard lock(writer_mutex);
  SecureStorage record;
  if (file_exists(path)) {
    // Outside the try on purpose of the rule: a file that cannot be read, or is not UTF-8, fails
    // the save and stays untouched. Only a JSON failure lets the save start afresh.
    std::string text = read_file_text(path);
    try {
      record = parse_storage(text);
    } catch (const json::Error&) {
      // An unparsable file is replaced by the write below.
      record = {};
    }
  }
  for (const auto& item : items) {
    // Thrown before the write, so one unknown key discards the whole request, including valid
    // items ahead of it.
    if (item.key != SELECTED_MODEL_KEY) throw CommandError("Invalid storage key: " + item.key);
    // With the key given twice the last value wins. The text is not checked as a `Model` here;
    // read_selected_model does that when it is used.
    record.selected_halvore_model = item.value;
  }
  write_storage(path, record);
}

void storage_remove(const DataDirResolver& data_dir, const std::vector<std::string>& keys) {
  std::filesystem::path path = storage_path(data_dir);
  std::lock_guard lock(writer_mutex);
  // With no file there is nothing to remove, and the call succeeds without looking at the keys.
  if (!file_exists(path)) return;
  // Unlike a save, a removal refuses an unparsable file and leaves it as it is.
  SecureStorage record = parse_storage_or_fail(read_file_text(path));
  for (const auto& key : keys) {
    if (key != SELECTED_MODEL_KEY) throw CommandError("Invalid storage key: " + key);
    record.selected_halvore_model.reset();
  }
  write_storage(path, record);
}

std::optional<Model> read_selected_model(const DataDirResolver& data_dir) {
  SecureStorage record = storage_get(data_dir);
  if (!record.selected_halvore_model) return std::nullopt;
  try {
    // A second parse: the file's member is a string that itself contains JSON. Errors in this
    // inner text mean no selection, while errors in the outer file have already been thrown by
    // storage_get.
    return json::read<Model>(json::parse(*record.selected_halvore_model));
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

namespace {

struct SaveArgs {
  std::vector<StorageItem> items;
  static constexpr std::string_view record_name = "SecureStorageSaveArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("items", &SaveArgs::items)}; }
};

struct RemoveArgs {
  std::vector<std::string> keys;
  static constexpr std::string_view record_name = "SecureStorageRemoveArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("keys", &RemoveArgs::keys)}; }
};

}  // namespace

// The handlers keep a pointer to `runtime`, so it must outlive them, and each holds its own copy
// of `data_dir`. Jobs own their arguments because they run on another thread, and an exception in
// a job is left to the awaiting side. Save and remove answer with JSON null.
void register_settings_store_commands(CommandTable& table, Runtime& runtime, DataDirResolver data_dir) {
  Runtime* rt = &runtime;
  table.add_async("secure_storage_get", [rt, data_dir](CallContext) -> asio::awaitable<json::Value> {
    auto job = [data_dir] { return json::write(storage_get(data_dir)); };
    co_return co_await rt->blocking(std::move(job));
  });
  table.add_async<SaveArgs>("secure_storage_save",
                            [rt, data_dir](CallContext, SaveArgs args) -> asio::awaitable<json::Value> {
                              auto job = [data_dir, items = std::move(args.items)] {
                                storage_save(data_dir, items);
                                return json::Value(nullptr);
                              };
                              co_return co_await rt->blocking(std::move(job));
                            });
  table.add_async<RemoveArgs>("secure_storage_remove",
                              [rt, data_dir](CallContext, RemoveArgs args) -> asio::awaitable<json::Value> {
                                auto job = [data_dir, keys = std::move(args.keys)] {
                                  storage_remove(data_dir, keys);
                                  return json::Value(nullptr);
                                };
                                co_return co_await rt->blocking(std::move(job));
                              });
}

}  // namespace halvore::provider
