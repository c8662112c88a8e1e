#include "shell/plugins/keychain.hpp"

#include <libsecret/secret.h>

#include "lib/app.hpp"
#include "lib/paths.hpp"

namespace halvore::shell {

namespace {

// Items are found by these two attributes; the schema name keeps them apart
// from other programs' items in the same collection.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.torvender.halvore.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `error` and throws its message.
[[noreturn]] void fail(GError* error) {
  std::string cause = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  throw CommandError("Keychain is not available: " + cause);
}

void check_key(const std::string& key) {
  if (key.empty()) throw CommandError("Keychain key must not be empty");
}

std::string service_or_default(const Args& args, size_t index) {
  auto service = args.opt<std::string>(index);
  return service && !service->empty() ? *service : std::string(paths::APP_IDENTIFIER);
}

}  // namespace

std::optional<std::string> Keychain::get(const std::string& service, const std::string& key) {
  check_key(key);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "key",
                                             key.c_str(), nullptr);
  if (error != nullptr) fail(error);
  if (found == nullptr) return std::nullopt;
  std::string value(found);
  // The secret's memory is wiped, not just freed.
  secret_password_free(found);
  return value;
}

void Keychain::save(const std::string& service, const std::string& key, const std::string& value) {
  check_key(key);
  GError* error = nullptr;
  const std::string label = "Halvore: " + key;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                               nullptr, &error, "service", service.c_str(), "key", key.c_str(),
                                               nullptr);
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
  plugins.add_async("plugin:keychain|get_item", {text_param("service", true), text_param("key")},
                    [](CallContext ctx, Args args) -> asio::awaitable<json::Value> {
                      std::string service = service_or_default(args, 0);
                      std::string key = args.text(1);
                      // By reference: the strings live in this coroutine's frame
                      // until the blocking call resumes it.
                      auto job = [&service, &key] { return Keychain::get(service, key); };
                      auto value = co_await ctx.app->runtime().blocking(std::move(job));
                      if (!value) co_return nullptr;
                      co_return *value;
                    });
  plugins.add_async("plugin:keychain|save_item",
                    {text_param("service", true), text_param("key"), text_param("value")},
                    [](CallContext ctx, Args args) -> asio::awaitable<json::Value> {
                      std::string service = service_or_default(args, 0);
                      std::string key = args.text(1);
                      std::string value = args.text(2);
                      auto job1 = [&service, &key, &value] { Keychain::save(service, key, value); };
                      co_await ctx.app->runtime().blocking(std::move(job1));
                      co_return nullptr;
                    });
  plugins.add_async("plugin:keychain|remove_item", {text_param("service", true), text_param("key")},
                    [](CallContext ctx, Args args) -> asio::awaitable<json::Value> {
                      std::string service = service_or_default(args, 0);
                      std::string key = args.text(1);
                      auto job2 = [&service, &key] { Keychain::remove(service, key); };
                      co_await ctx.app->runtime().blocking(std::move(job2));
                      co_return nullptr;
                    });
}

}  // namespace halvore::shell
