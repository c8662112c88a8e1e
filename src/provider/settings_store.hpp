// The settings file `secure_storage.json` in the data directory: the one
// setting the back end itself needs between runs, the model the user selected
// for the direct provider road, kept as the JSON text of a `Model`.
//
// Writers (save, remove) run one at a time in this process and replace the
// file atomically: the new contents go to a temporary file in the same folder,
// which is synced and then renamed over the old one. Overlapping saves
// therefore never lose each other's change, and a crash leaves either the old
// or the new file, never a torn one.
//
// The file holds no secret; keys and tokens belong in the keychain.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.hpp"
#include "lib/paths.hpp"

namespace halvore {
class CommandTable;
class Runtime;
}  // namespace halvore

namespace halvore::provider {

// One AI model, as the service lists it and as the selection is stored. Read
// strictly: all seven members required, none twice, texts never null.
struct Model {
  std::string provider;
  std::string name;
  std::string id;
  std::string model;
  std::string description;
  std::string modality;
  bool is_available = false;

  static constexpr std::string_view record_name = "Model";
  static constexpr auto record_fields() {
    return std::tuple{json::field("provider", &Model::provider),
                      json::field("name", &Model::name),
                      json::field("id", &Model::id),
                      json::field("model", &Model::model),
                      json::field("description", &Model::description),
                      json::field("modality", &Model::modality),
                      json::field("isAvailable", &Model::is_available)};
  }
};

// The record the file holds.
struct SecureStorage {
  std::optional<std::string> selected_halvore_model;

  static constexpr std::string_view record_name = "SecureStorage";
  static constexpr auto record_fields() {
    return std::tuple{json::field("selected_halvore_model", &SecureStorage::selected_halvore_model)};
  }
};

// One change asked of `secure_storage_save`.
struct StorageItem {
  std::string key;
  std::string value;

  static constexpr std::string_view record_name = "StorageItem";
  static constexpr auto record_fields() {
    return std::tuple{json::field("key", &StorageItem::key), json::field("value", &StorageItem::value)};
  }
};

inline constexpr std::string_view SELECTED_MODEL_KEY = "selected_halvore_model";
inline constexpr std::string_view STORAGE_FILE_NAME = "secure_storage.json";

// Where the data directory is; the program's own XDG data directory unless a
// test says otherwise.
using DataDirResolver = std::function<paths::Resolved()>;
DataDirResolver program_data_dir();

// Each function below throws CommandError with its text. They block (file
// work): the commands run them on the runtime's blocking pool.

// The file's path; creates the data directory (with its parents) first.
// "Failed to get app data directory: {}", "Failed to create app data
// directory: {}".
std::filesystem::path storage_path(const DataDirResolver& data_dir);

SecureStorage storage_get(const DataDirResolver& data_dir);
void storage_save(const DataDirResolver& data_dir, const std::vector<StorageItem>& items);
void storage_remove(const DataDirResolver& data_dir, const std::vector<std::string>& keys);

// The stored selection, or none when no file, no selection, or a selection
// that is not a complete `Model`. Fails only with the path, read and parse
// texts.
std::optional<Model> read_selected_model(const DataDirResolver& data_dir);

// `secure_storage_get`, `secure_storage_save` {items}, `secure_storage_remove`
// {keys}.
void register_settings_store_commands(CommandTable& table, Runtime& runtime, DataDirResolver data_dir);

}  // namespace halvore::provider
