/*
 * Works out whether a manifest offers a newer build for a platform, and swaps a staged file in for
 * the program on disk. On the manifest side, read_manifest compares versions first and looks at
 * the platform's entry only for a newer one; bad versions and bad fields both end as
 * ManifestError. On the disk side, a StagedFile is created beside the program, filled by write()
 * and moved over it by install(), which closes the descriptor and so comes last. An object
 * destroyed without a completed install deletes its file.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#ifndef HALVORE_DEFAULT_UPDATE_HOST
#define HALVORE_DEFAULT_UPDATE_HOST ""
#endif
#ifndef HALVORE_DEFAULT_UPDATE_PUBKEY
#define HALVORE_DEFAULT_UPDATE_PUBKEY ""
#endif

namespace halvore::updater {

namespace {

std::string errno_text() { return std::strerror(errno); }

struct Version {
  std::vector<uint64_t> core;    // three numbers
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Returns views into `s`, so the text behind it has to outlive them. Empty parts are kept for the
// caller to reject: `1..2` gives `1`, an empty part and `2`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

Version parse_version(std::string_view text) {
  const std::string shown(text);
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // The build part is cut before the dash is looked for, because it may hold a dash itself:
  // `1.2.3+a-b` is plain `1.2.3`, not a pre-release.
  s = s.substr(0, s.find('+'));
  std::string_view pre;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) throw ManifestError("invalid version \"" + shown + "\"");
  }
  Version v;
  auto core = split(s, '.');
  if (core.size() != 3) throw ManifestError("invalid version \"" + shown + "\"");
  for (auto part : core) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Digits alone are not enough: a number beyond 64 bits passes all_digits but makes from_chars
    // report an error.
    if (!all_digits(part) || ec != std::errc() || end != part.data() + part.size())
      throw ManifestError("invalid version \"" + shown + "\"");
    v.core.push_back(n);
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) throw ManifestError("invalid version \"" + shown + "\"");
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Length decides before digits, so `9` sorts below `10` where a text comparison would put it
    // above, and long numbers need no conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a < b ? -1 : a > b ? 1 : 0;
}

// An absent or null member gives nullptr, one of the wrong type throws; `where` only prefixes the
// key in the message. The pointer leads into `object`, which has to outlive its use.
const std::string* string_member(const json::Value& object, std::string_view key, std::string_view where) {
  const json::Value* v = json::find_member(object, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_string()) throw ManifestError("`" + std::string(where) + std::string(key) + "` is not a text");
  return v->get_ptr<const std::string*>();
}

// Makes a rename in `dir` survive a power loss by syncing the directory itself. Failures are
// ignored because the new program is already in place by then.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

UpdaterSettings updater_settings(const env::Environment& env) {
  UpdaterSettings s;
  std::string host = env.non_empty_or("HALVORE_UPDATE_HOST", HALVORE_DEFAULT_UPDATE_HOST);
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (!host.empty()) s.endpoint = host + std::string(ENDPOINT_PATH);
  s.public_key = env.non_empty_or("HALVORE_UPDATE_PUBKEY", HALVORE_DEFAULT_UPDATE_PUBKEY);
  return s;
}

int compare_versions(std::string_view a, std::string_view b) {
  Version x = parse_version(a), y = parse_version(b);
  for (size_t i = 0; i < 3; ++i) {
    if (x.core[i] != y.core[i]) return x.core[i] < y.core[i] ? -1 : 1;
  }
  // A release ranks above its own pre-releases: `1.0.0` against `1.0.0-rc.1` gives 1, the reverse
  // -1, and two releases 0.
  if (x.pre.empty() || y.pre.empty()) return x.pre.empty() == y.pre.empty() ? 0 : (x.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i) {
    if (int c = compare_identifiers(x.pre[i], y.pre[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is newer: `1.0.0-rc` comes before
  // `1.0.0-rc.1`.
  return x.pre.size() == y.pre.size() ? 0 : (x.pre.size() < y.pre.size() ? -1 : 1);
}

// Follows the architecture compiled for, not the machine: an i686 build on a 64-bit system still
// asks for `linux-i686`.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::optional<FoundUpdate> read_manifest(const json::Value& manifest, std::string_view current_version,
                                         std::string_view platform) {
  if (!manifest.is_object()) throw ManifestError("the manifest is not a JSON object");
  const std::string* version = string_member(manifest, "version", "");
  if (version == nullptr) throw ManifestError("the manifest has no `version`");
  // Returning here keeps a manifest that is not newer from failing over a missing build for this
  // platform. An unreadable version on either side throws instead.
  if (compare_versions(*version, current_version) <= 0) return std::nullopt;

  const json::Value* platforms = json::find_member(manifest, "platforms");
  if (platforms == nullptr || !platforms->is_object()) throw ManifestError("the manifest has no `platforms`");
  const json::Value* entry = json::find_member(*platforms, platform);
  if (entry == nullptr || !entry->is_object())
    throw ManifestError("the manifest has no build for " + std::string(platform));
  const std::string where = "platforms." + std::string(platform) + ".";
  const std::string* url = string_member(*entry, "url", where);
  const std::string* signature = string_member(*entry, "signature", where);
  if (url == nullptr || url->empty()) throw ManifestError("the manifest has no `" + where + "url`");
  if (signature == nullptr || signature->empty()) throw ManifestError("the manifest has no `" + where + "signature`");

  FoundUpdate found;
  found.version = *version;
  found.current_version = std::string(current_version);
  if (const std::string* date = string_member(manifest, "pub_date", "")) found.date = *date;
  if (const std::string* notes = string_member(manifest, "notes", "")) found.body = *notes;
  found.raw = manifest;
  found.url = *url;
  found.signature = *signature;
  return found;
}

std::filesystem::path previous_program_path(const std::filesystem::path& program) {
  return program.parent_path() / (program.filename().string() + ".previous");
}

void remove_previous_program(const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::remove(previous_program_path(program), ec);
}

StagedFile::StagedFile(const std::filesystem::path& program) {
  std::string pattern = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw std::runtime_error("cannot create a file in " + program.parent_path().string() + ": " + errno_text());
  path_ = pattern;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(path_.c_str());
}

void StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A call may take only part of the bytes; the loop drops what was taken and offers the rest,
    // and repeats a call interrupted by a signal.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot write " + path_.string() + ": " + errno_text());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void StagedFile::install(const std::filesystem::path& program) {
  struct stat current {};
  if (::stat(program.c_str(), &current) != 0)
    throw std::runtime_error("cannot read " + program.string() + ": " + errno_text());
  // Needs the open descriptor, hence before the close. The mask drops the file type: mode 0100755
  // becomes 0755.
  if (::fchmod(fd_, current.st_mode & 07777) != 0)
    throw std::runtime_error("cannot set the permissions of " + path_.string() + ": " + errno_text());
  // The content reaches the disk before the rename, otherwise a crash could leave the program's
  // name on an incomplete file.
  if (::fsync(fd_) != 0) throw std::runtime_error("cannot write " + path_.string() + ": " + errno_text());
  int fd = fd_;
  // Cleared before the close, even one that fails, so the destructor cannot close a number that
  // another file may have received.
  fd_ = -1;
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path_.string() + ": " + errno_text());

  // The current program stays beside the new one until the new one has run.
  const std::filesystem::path previous = previous_program_path(program);
  std::error_code ec;
  std::filesystem::remove(previous, ec);
  // link refuses an existing target, hence the removal above. It leaves the program under its own
  // name the whole time; where linking fails, a copy is made.
  if (::link(program.c_str(), previous.c_str()) != 0) {
    std::filesystem::copy_file(program, previous, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("cannot keep the current program as " + previous.string() + ": " + ec.message());
  }
  if (::rename(path_.c_str(), program.c_str()) != 0)
    throw std::runtime_error("cannot replace " + program.string() + ": " + errno_text());
  installed_ = true;
  sync_directory(program.parent_path());
}

}  // namespace halvore::updater
