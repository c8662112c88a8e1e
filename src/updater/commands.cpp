/*
 * Serves the two updater commands over a shared table of found updates. A check reads the
 * manifest, files a newer build under a fresh number and answers with that number; an installation
 * looks the number up, copies the entry and streams the build into a staged file, digesting it on
 * the way. The program file is replaced only after the download is complete and its signature has
 * passed. The network and file work runs in blocking jobs, which share ownership of the table and
 * the dependencies and so keep both alive until they end.
 */
#include "updater/commands.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "managed_api/http_client.hpp"
#include "updater/minisign.hpp"

namespace halvore::updater {

namespace {

using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpHead;
using managed_api::HttpRequest;

struct DownloadArgs {
  uint32_t rid = 0;
  std::string onEvent;
  static constexpr std::string_view record_name = "DownloadAndInstallArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("rid", &DownloadArgs::rid), json::field("onEvent", &DownloadArgs::onEvent)};
  }
};

// The updates found by checks, by resource id, until they are installed.
struct Found {
  // Guards next and updates. installing is atomic and is used without it.
  std::mutex mutex;
  // Numbering starts at 1, while a rid left out of DownloadArgs defaults to 0.
  uint32_t next = 1;
  std::map<uint32_t, FoundUpdate> updates;
  std::atomic<bool> installing{false};
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// A channel id names one page's download; it travels inside event payloads,
// so it is kept short and plain.
bool valid_channel(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A null answer means there is nothing to install: no endpoint, a 204 status, or a manifest that
// yields no update. Failures are thrown as CommandError instead, so the page can tell the two
// apart.
json::Value check_endpoint(const UpdaterSettings& settings, const std::string& current_version, Found& found) {
  if (settings.endpoint.empty()) return nullptr;  // no update host: nothing is asked
  if (settings.public_key.empty()) throw CommandError("No update public key is configured");
  // The parsed key is dropped. Parsing it here reports a bad configuration before any request is
  // made, rather than when the user tries to install.
  try {
    (void)parse_public_key_base64(settings.public_key);
  } catch (const SignatureError& e) {
    throw CommandError(std::string("The configured update public key is invalid: ") + e.what());
  }
  HttpRequest request;
  request.url = settings.endpoint;
  request.headers = {{"Accept", "application/json"}};
  managed_api::HttpResponse response;
  try {
    response = HttpClient::shared().fetch(request);
  } catch (const HttpError& e) {
    throw CommandError(std::string("Could not reach the update endpoint: ") + e.what());
  }
  long status = response.head.status;
  // This has to come before the success test, which also accepts 204 and would pass an answer
  // without a body on to the JSON parser.
  if (status == 204) return nullptr;
  if (!is_success(status)) throw CommandError("The update endpoint answered " + managed_api::status_text(status));
  if (!response.body_complete) throw CommandError("The update endpoint's answer broke off");
  std::optional<FoundUpdate> update;
  try {
    update = read_manifest(json::parse(response.body), current_version, platform_key());
  } catch (const json::Error& e) {
    throw CommandError(std::string("The update manifest is not valid JSON: ") + e.what());
  } catch (const ManifestError& e) {
    throw CommandError(std::string("The update manifest is not valid: ") + e.what());
  }
  if (!update) return nullptr;
  // Built before the update is moved into the table below, since the move leaves its strings
  // unusable.
  json::Value answer = {{"version", update->version},
                        {"currentVersion", update->current_version},
                        {"date", update->date},
                        {"body", update->body},
                        {"rawJson", json::to_generic(update->raw)}};
  // Taken only now, so that a slow endpoint does not hold up other calls that need the table.
  std::lock_guard lock(found.mutex);
  uint32_t rid = found.next++;
  answer["rid"] = rid;
  found.updates[rid] = std::move(*update);
  return answer;
}

struct Progress {
  EventBus* events;
  std::string channel;
  // Without an event bus the progress is dropped and the download goes on as usual.
  void send(const char* event, json::Value data) const {
    if (events != nullptr)
      events->emit(UPDATER_PROGRESS_EVENT, {{"channel", channel}, {"event", event}, {"data", std::move(data)}});
  }
};

// Works in a fixed order: key and signature parsed, key ids compared, staged file opened,
// download, length check, signature check, installation. Each step throws CommandError on failure,
// so a later step can rely on the earlier ones.
void download_and_install(const FoundUpdate& update, const UpdaterSettings& settings,
                          const std::filesystem::path& program, const Progress& progress) {
  // Everything that can be refused before a byte is fetched is checked first.
  PublicKey key;
  Signature signature;
  try {
    key = parse_public_key_base64(settings.public_key);
  } catch (const SignatureError& e) {
    throw CommandError(std::string("The configured update public key is invalid: ") + e.what());
  }
  try {
    signature = parse_signature_base64(update.signature);
  } catch (const SignatureError& e) {
    throw CommandError(std::string("Update refused: ") + e.what());
  }
  // verify compares the ids again; doing it here spares a download that could not pass.
  if (signature.key_id != key.key_id)
    throw CommandError("Update refused: the signature was made with key " + key_id_text(signature.key_id) +
                       ", not with the configured key " + key_id_text(key.key_id));

  // Optional so that it can be constructed inside the try block and still be used after it.
  std::optional<StagedFile> staged;
  try {
    staged.emplace(program);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to install update: ") + e.what());
  }
  FileDigest digest;
  uint64_t received = 0;
  std::optional<uint64_t> announced;
  // Stays 0, which is no success, until a head arrives, so no piece is stored before the status is
  // known.
  long status = 0;
  HttpRequest request;
  request.url = update.url;
  auto on_head = [&](const HttpHead& head) {
    status = head.status;
    if (!is_success(status)) return;
    json::Value data = json::Value::object();
    if (const std::string* length = head.header("Content-Length")) {
      try {
        // stoull stops at the first character that is not a digit: "123abc" gives 123 with used at
        // 3 of 6 characters, so the length is ignored instead of being trusted in part.
        size_t used = 0;
        uint64_t n = std::stoull(*length, &used);
        if (used == length->size()) {
          announced = n;
          data["contentLength"] = n;
        }
      } catch (const std::exception&) {
        // An unreadable length counts as none announced.
      }
    }
    progress.send("Started", std::move(data));
  };
  auto on_piece = [&](std::string_view piece) {
    if (!is_success(status)) return true;  // an error page is read, not kept
    staged->write(piece);
    // Fed with the same pieces, in the same order, as the staged file, so the digest describes
    // what would be installed.
    digest.update(piece);
    received += piece.size();
    // The size of this piece alone; the page has to add the pieces up itself.
    progress.send("Progress", {{"chunkLength", piece.size()}});
    return true;
  };
  managed_api::Transfer transfer;
  try {
    transfer = HttpClient::shared().perform(request, on_head, on_piece);
  } catch (const HttpError& e) {
    throw CommandError(std::string("Failed to download update: ") + e.what());
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("Failed to download update: ") + e.what());
  }
  // Tested before the length, because an error page leaves received at 0 and would otherwise be
  // reported as a broken download.
  if (!is_success(status))
    throw CommandError("Failed to download update: the server answered " + managed_api::status_text(status));
  // With 1000 bytes announced and 900 received the update is refused. When no length was
  // announced, body_complete alone decides.
  if (!transfer.body_complete || (announced && *announced != received))
    throw CommandError("Failed to download update: the download broke off after " + std::to_string(received) +
                       " bytes");
  // Marks the end of the download only. The signature check and the installation follow and can
  // still fail, which the page learns from the command's error.
  progress.send("Finished", nullptr);

  // Must stay ahead of install, which replaces the program file.
  try {
    verify(key, signature, digest.finish());
  } catch (const SignatureError& e) {
    throw CommandError(std::string("Update refused: ") + e.what());
  }
  try {
    staged->install(program);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to install update: ") + e.what());
  }
}

}  // namespace

void register_updater_plugin(CommandTable& plugins, UpdaterDeps deps) {
  auto found = std::make_shared<Found>();
  auto shared = std::make_shared<const UpdaterDeps>(std::move(deps));

  plugins.add_async("plugin:updater|check", [found, shared](CallContext) -> asio::awaitable<json::Value> {
    UpdaterSettings settings = shared->settings();
    auto job = [settings, shared, found] { return check_endpoint(settings, shared->current_version, *found); };
    co_return co_await shared->runtime->blocking(std::move(job));
  });

  plugins.add_async<DownloadArgs>(
      "plugin:updater|download_and_install",
      [found, shared](CallContext, DownloadArgs args) -> asio::awaitable<json::Value> {
        if (!valid_channel(args.onEvent)) throw CommandError("Invalid progress channel: " + args.onEvent);
        FoundUpdate update;
        {
          std::lock_guard lock(found->mutex);
          auto it = found->updates.find(args.rid);
          if (it == found->updates.end()) throw CommandError("Unknown update " + std::to_string(args.rid));
          // A copy lets the job run without the lock, and the entry stays in the table, so the
          // same rid can be used again after a failure.
          update = it->second;
        }
        // exchange returns the previous value, so of two calls arriving together just one goes on.
        if (found->installing.exchange(true)) throw CommandError("An update is already being installed");
        UpdaterSettings settings = shared->settings();
        Progress progress{shared->events, args.onEvent};
        auto job = [update, settings, shared, progress, found] {
          // Clears the flag when the job is left, by return or by exception. The raw pointer stays
          // valid because the job itself holds found.
          struct Done {
            Found* f;
            ~Done() { f->installing = false; }
          } done{found.get()};
          download_and_install(update, settings, shared->program, progress);
          return json::Value(nullptr);
        };
        co_return co_await shared->runtime->blocking(std::move(job));
      },
      CallLife::RunsToEnd);
}

}  // namespace halvore::updater
