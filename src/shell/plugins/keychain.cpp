/*
 * Reads, stores and deletes text secrets through libsecret's blocking calls and offers them to
 * pages as three asynchronous commands. A command settles the service name, hands the blocking
 * work to the runtime with `blocking`, and answers once the coroutine resumes. Lookup, store and
 * clear share one schema and one pair of attributes, so an item is found again only under the
 * service and key it was saved with. Keys are checked before libsecret is called, and its errors
 * leave here as `CommandError`.
 */
#include "shell/plugins/keychain.hpp"

#include <libsecret/secret.h>

#include "lib/app.hpp"
#include "lib/paths.hpp"

namespace halvore::shell {

namespace {

// Items are found by these two attributes; the schema name keeps them apart
// from other programs' items in the same collection.
const SecretSchema* schema() {
  // Static, so that each call hands out the same pointer, valid for the life of the program. The
  // entry with the null name ends the attribute list; the names before it have to match those
  // passed in the calls below.
  static const SecretSchema s = {"com.torvender.halvore.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of `error` and throws its message.
[[noreturn]] void fail(GError* error) {
  // Copied before the error is freed, since the message belongs to it. A null error is accepted
  // because `save` also comes here when the store returns FALSE without setting one.
  std::string cause = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  throw CommandError("Keychain is not available: " + cause);
}

void check_key(const std::string& key) {
  if (key.empty()) throw CommandError("Keychain key must not be empty");
}

// `get_item` and `remove_item`.
struct ItemArgs {
  std::optional<std::string> service;
  std::string key;
  static constexpr std::string_view record_name = "ItemArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("service", &ItemArgs::service), json::field("key", &ItemArgs::key)};
  }
};

struct SaveItemArgs {
  std::optional<std::string> service;
  std::string key;
  std::string value;
  static constexpr std::string_view record_name = "SaveItemArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("service", &SaveItemArgs::service), json::field("key", &SaveItemArgs::key),
                      json::field("value", &SaveItemArgs::value)};
  }
};

// A missing service and an empty one both mean the application's own, so {key: "a"} and {service:
// "", key: "a"} reach the same item.
std::string service_or_default(const std::optional<std::string>& service) {
  return service && !service->empty() ? *service : std::string(paths::APP_IDENTIFIER);
}

}  // namespace

std::optional<std::string> Keychain::get(const std::string& service, const std::string& key) {
  check_key(key);
  GError* error = nullptr;
  // The attributes are name and value pairs closed by the last null; without it the variadic call
  // would read past its arguments.
  gchar* found =
      secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "key", key.c_str(), nullptr);
  if (error != nullptr) fail(error);
  // The error has to be tested first: a failed lookup returns null too and would otherwise pass
  // for a missing item.
  if (found == nullptr) return std::nullopt;
  std::string value(found);
  // The secret's memory is wiped, not just freed.
  secret_password_free(found);
  return value;
}

void Keychain::save(const std::string& service, const std::string& key, const std::string& value) {
  check_key(key);
  GError* error = nullptr;
  // The label is what a keyring viewer shows, while lookups go by the attributes. Key "mail" gives
  // "Halvore: mail".
  const std::string label = "Halvore: " + key;
  gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                 "service", service.c_str(), "key", key.c_str(), nullptr);
  if (error != nullptr || !stored) fail(error);
}

void Keychain::remove(const std::string& service, const std::string& key) {
  check_key(key);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "key", key.c_str(), nullptr);
  if (error != nullptr) fail(error);
}

void register_keychain_plugin(CommandTable& plugins) {
  // Saving and removing a secret are changes the page asked for: they run to
  // their end even when the page goes.
  plugins.add_async<ItemArgs>("plugin:keychain|get_item",
                              [](CallContext ctx, ItemArgs args) -> asio::awaitable<json::Value> {
                                std::string service = service_or_default(args.service);
                                std::string key = args.key;
                                // By reference: the strings live in this coroutine's frame
                                // until the blocking call resumes it.
                                auto job = [&service, &key] { return Keychain::get(service, key); };
                                auto value = co_await ctx.app->runtime().blocking(std::move(job));
                                // Null stands for a missing item; an item holding an empty text is
                                // answered as "", so a page can tell the two apart.
                                if (!value) co_return nullptr;
                                co_return *value;
                              });
  plugins.add_async<SaveItemArgs>(
      "plugin:keychain|save_item",
      [](CallContext ctx, SaveItemArgs args) -> asio::awaitable<json::Value> {
        std::string service = service_or_default(args.service);
        std::string key = args.key;
        std::string value = args.value;
        // The job has to be awaited in this coroutine: it refers to the frame's strings and would
        // read destroyed ones if it ran on after the frame was gone.
        auto job1 = [&service, &key, &value] { Keychain::save(service, key, value); };
        co_await ctx.app->runtime().blocking(std::move(job1));
        co_return nullptr;
      },
      CallLife::RunsToEnd);
  plugins.add_async<ItemArgs>(
      "plugin:keychain|remove_item",
      [](CallContext ctx, ItemArgs args) -> asio::awaitable<json::Value> {
        std::string service = service_or_default(args.service);
        std::string key = args.key;
        auto job2 = [&service, &key] { Keychain::remove(service, key); };
        co_await ctx.app->runtime().blocking(std::move(job2));
        co_return nullptr;
      },
      CallLife::RunsToEnd);
}

}  // namespace halvore::shell
