/*
 * Makes sure a model's files are on disk with the expected SHA-256 and returns their directory.
 * ensure_model_files first checks the whole ModelSource, then, under one process-wide mutex,
 * clears leftover temporary files and goes through the list: a present file is hashed again, an
 * absent one is downloaded. A download is hashed while it is written to a temporary file and gets
 * its final name only once the checksum matches. Failures are thrown as std::runtime_error, and
 * files finished before a failure stay for the next call.
 */
#include "embedding/model_files.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "lib/environment.hpp"
#include "managed_api/http_client.hpp"

#ifndef HALVORE_DEFAULT_EMBEDDING_HUB
#define HALVORE_DEFAULT_EMBEDDING_HUB ""
#endif
#ifndef HALVORE_EMBEDDING_MODEL_REPO
#define HALVORE_EMBEDDING_MODEL_REPO ""
#endif
#ifndef HALVORE_EMBEDDING_MODEL_REVISION
#define HALVORE_EMBEDDING_MODEL_REVISION ""
#endif
#ifndef HALVORE_EMBEDDING_SHA256_CONFIG
#define HALVORE_EMBEDDING_SHA256_CONFIG ""
#endif
#ifndef HALVORE_EMBEDDING_SHA256_VOCAB
#define HALVORE_EMBEDDING_SHA256_VOCAB ""
#endif
#ifndef HALVORE_EMBEDDING_SHA256_WEIGHTS
#define HALVORE_EMBEDDING_SHA256_WEIGHTS ""
#endif

namespace halvore::embedding {

namespace {

// Larger than any file of a small sentence model; a hub that sends more is
// refused rather than allowed to fill the disk.
constexpr curl_off_t MAX_FILE_BYTES = curl_off_t{1} << 30;
// A transfer slower than 1 byte/s for this long is given up (the hub has no
// overall time-out: the weights can take minutes on a slow line).
constexpr long STALL_SECONDS = 60;
constexpr long CONNECT_SECONDS = 30;

// Held from the clean-up to the last download, so two calls in this process never fetch the same
// file at once; the second waits and then finds the files in place.
std::mutex& fetch_mutex() {
  static std::mutex m;
  return m;
}

// Accepts only names that can be joined to the cache path and the URL as they are: no separators,
// nothing to escape, and no "." or ".." that would lead to another directory.
bool plain_segment(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// Checks each part between slashes: "org/name" tests "org", then "name". A leading, trailing or
// doubled slash gives an empty part and is refused.
bool plain_path(const std::string& s) {
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    if (!plain_segment(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start))) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// High four bits first, so byte 0xa7 becomes "a7". The digits are lower-case because the result is
// compared as text with the configured checksums.
std::string hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

struct Download {
  int fd = -1;
  crypto_hash_sha256_state hash{};
  bool write_failed = false;
};

// libcurl's write callback: returning fewer bytes than it was given makes libcurl abort the
// transfer. write() may take only part of a chunk, hence the loop, and the hash advances only
// after the whole chunk has been written.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t n = size * count;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(d->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      d->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  crypto_hash_sha256_update(&d->hash, reinterpret_cast<const unsigned char*>(data), n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Downloads `url` into `target` through a temporary file beside it; the
// file is renamed into place only when its checksum is `sha256`.
void download(const std::string& url, const std::filesystem::path& target, const std::string& sha256) {
  const std::string shown = managed_api::display_url(url);
  // The temporary file sits in the target's directory so that the rename stays within one file
  // system. mkostemp needs the name to end in XXXXXX and fills it in place; ".part-" is what the
  // clean-up in ensure_model_files looks for.
  std::string temp = (target.parent_path() / (target.filename().string() + ".part-XXXXXX")).string();
  Download d;
  d.fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (d.fd < 0)
    throw std::runtime_error("cannot create a file in " + target.parent_path().string() + ": " + std::strerror(errno));
  auto discard = [&] {
    if (d.fd >= 0) ::close(d.fd);
    d.fd = -1;
    ::unlink(temp.c_str());
  };
  try {
    // Runs once per process and its outcome is kept, so a failed initialisation fails every later
    // download as well.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curl_ready) throw std::runtime_error("cannot start a download");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("cannot start a download");
    crypto_hash_sha256_init(&d.hash);
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);  // the hub sends files from a content-delivery host
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its time-outs, which is needed when transfers run on
    // threads of a multi-threaded program.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_SECONDS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, MAX_FILE_BYTES);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because a refused chunk also makes libcurl report an error, and that
    // message would blame the download instead of the local file.
    if (d.write_failed) throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
    if (rc != CURLE_OK)
      throw std::runtime_error("download of " + shown + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts an HTTP error page as a successful transfer, so the status needs its own
    // test; the page's body is in the temporary file and goes with it.
    if (status != 200)
      throw std::runtime_error("download of " + shown + " failed: HTTP " + managed_api::status_text(status));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&d.hash, digest);
    if (hex(digest, sizeof digest) != sha256)
      throw std::runtime_error("checksum mismatch for downloaded " + target.filename().string());
    if (::fsync(d.fd) != 0 || ::close(d.fd) != 0) {
      d.fd = -1;
      throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
    }
    // Tells discard that the descriptor is closed. Closing the same number again could hit a file
    // that another thread has opened since.
    d.fd = -1;
    std::error_code ec;
    // Last step on purpose: the data has been verified and synced, so the target name never shows
    // a partial or mismatching file, even after a crash in mid-download.
    std::filesystem::rename(temp, target, ec);
    if (ec) throw std::runtime_error("cannot move " + target.filename().string() + " into place: " + ec.message());
  } catch (...) {
    discard();
    throw;
  }
}

std::string setting(const char* name, const char* fallback) {
  return env::Environment::process().non_empty_or(name, fallback);
}

}  // namespace

ModelSource configured_model_source() {
  ModelSource s;
  // Only the hub address can be changed through the environment; repository, revision and
  // checksums are fixed at build time. Trailing slashes go because the download URL adds its own.
  s.hub_url = setting("HALVORE_EMBEDDING_HUB_URL", HALVORE_DEFAULT_EMBEDDING_HUB);
  while (!s.hub_url.empty() && s.hub_url.back() == '/') s.hub_url.pop_back();
  s.repo = HALVORE_EMBEDDING_MODEL_REPO;
  s.revision = HALVORE_EMBEDDING_MODEL_REVISION;
  s.files = {{"config.json", HALVORE_EMBEDDING_SHA256_CONFIG},
             {"vocab.txt", HALVORE_EMBEDDING_SHA256_VOCAB},
             {"model.safetensors", HALVORE_EMBEDDING_SHA256_WEIGHTS}};
  return s;
}

std::string sha256_of_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Reading in pieces of 1 MiB keeps memory use the same however large the weights are.
  std::vector<unsigned char> buf(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest, sizeof digest);
}

std::filesystem::path ensure_model_files(const ModelSource& source, const std::filesystem::path& cache_dir) {
  if (source.hub_url.empty()) throw std::runtime_error("no model hub address is configured");
  if (!plain_path(source.repo) || source.repo.find('/') == std::string::npos)
    throw std::runtime_error("the configured model repository \"" + source.repo + "\" is not of the form org/name");
  if (!plain_segment(source.revision))
    throw std::runtime_error("no valid model revision is configured (got \"" + source.revision + "\")");
  // Checked before anything on disk is touched: a malformed checksum could never equal the
  // lower-case hex of a file, and the loop below would then remove a good file as a mismatch.
  for (const auto& f : source.files) {
    if (!plain_path(f.name)) throw std::runtime_error("invalid model file name \"" + f.name + "\"");
    if (f.sha256.size() != 64 || f.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw std::runtime_error("no valid SHA-256 is configured for " + f.name);
  }

  std::string folder = source.repo;
  // "org/name" becomes the single folder "org--name". The revision is a level below it, so files
  // of different revisions never mix.
  folder.replace(folder.find('/'), 1, "--");
  const std::filesystem::path dir = cache_dir / folder / source.revision;

  std::lock_guard lock(fetch_mutex());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  // Temporary files of downloads that a killed process left behind.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().find(".part-") != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  for (const auto& f : source.files) {
    // Only the last part of the name is used on disk, while the URL keeps all of it: "sub/a.json"
    // is stored as "a.json". Names in one source must therefore differ in their last part.
    const std::filesystem::path target = dir / std::filesystem::path(f.name).filename();
    if (std::filesystem::exists(target, ec)) {
      // A matching file needs no network, but it is read in full on each call.
      if (sha256_of_file(target) == f.sha256) continue;
      std::filesystem::remove(target, ec);
      // With the file gone, the next call takes the download path for it; this call fails without
      // trying.
      throw std::runtime_error("checksum mismatch for " + target.filename().string() + "; the file was removed");
    }
    download(source.hub_url + "/" + source.repo + "/resolve/" + source.revision + "/" + f.name, target, f.sha256);
  }
  return dir;
}

}  // namespace halvore::embedding
