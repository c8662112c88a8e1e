// The keychain plugin: secrets of the user (provider keys) kept in the
// desktop's Secret Service through libsecret, never in clear files or local
// storage. Pages store only the item's key as a reference.
//
// Commands (granted to the app windows by the access rules):
//   "plugin:keychain|get_item"    {service?: text, key: text}
//       -> the stored text, or null when there is no such item.
//   "plugin:keychain|save_item"   {service?: text, key: text, value: text}
//       -> null; replaces an item with the same service and key.
//   "plugin:keychain|remove_item" {service?: text, key: text}
//       -> null; removing a missing item is not an error.
// `service` defaults to the application identifier. An empty key is refused
// with "Keychain key must not be empty". When the Secret Service cannot be
// reached (no session bus, no keyring daemon, a locked collection) the call
// rejects with "Keychain is not available: " and the cause. Values never
// appear in an error text or a log line.
#pragma once

#include <optional>
#include <string>

#include "lib/dispatcher.hpp"

namespace halvore::shell {

// Blocking access to the Secret Service; every call may wait on D-Bus, so the
// commands run it on the runtime's blocking pool. Each method throws
// CommandError with the texts above.
class Keychain {
 public:
  static std::optional<std::string> get(const std::string& service, const std::string& key);
  static void save(const std::string& service, const std::string& key, const std::string& value);
  static void remove(const std::string& service, const std::string& key);
};

void register_keychain_plugin(CommandTable& plugins);

}  // namespace halvore::shell
