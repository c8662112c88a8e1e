// What the direct provider road needs from the program, gathered in one value
// so that tests can give their own (environment, machine identifier, data
// folder).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/environment.hpp"
#include "lib/version.hpp"
#include "provider/settings_store.hpp"

namespace halvore {
class EventBus;
class Runtime;
}  // namespace halvore

namespace halvore::provider {

struct ProviderDeps {
  EventBus* events = nullptr;
  Runtime* runtime = nullptr;
  // The machine-identifier reader: the identifier, or none when it cannot be
  // read. Empty means the system's own (managed_api::try_read_machine_id).
  std::function<std::optional<std::string>()> machine_id;
  std::string app_version{version::TEXT};
  // Where `APP_ENDPOINT` and `API_ACCESS_KEY` are read from, anew per request.
  env::Environment environment = env::Environment::process();
  DataDirResolver data_dir = program_data_dir();
};

// Registers every command of the provider road: the settings store, the
// direct answer and transcription, the catalogue queries and the
// system-prompt generation.
void register_provider_commands(CommandTable& table, ProviderDeps deps);

}  // namespace halvore::provider
