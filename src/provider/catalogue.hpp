// The service's lists (models, prompts, activity) and the system-prompt
// generation request: one request each, through a client of its own.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.hpp"
#include "provider/deps.hpp"

namespace halvore::provider {

// The envelope of the models reply; fetch_models takes the list out and returns it alone.
struct ModelsResponse {
  std::vector<Model> models;

  static constexpr std::string_view record_name = "ModelsResponse";
  static constexpr auto record_fields() { return std::tuple{json::field("models", &ModelsResponse::models)}; }
};

// One entry of the prompts reply. The strings in record_fields are the JSON keys, so renaming a
// member such as model_id leaves the format alone, while changing "modelId" alters it.
struct HalvorePrompt {
  std::string title;
  std::string prompt;
  std::string model_id;
  std::string model_name;

  static constexpr std::string_view record_name = "HalvorePrompt";
  static constexpr auto record_fields() {
    return std::tuple{json::field("title", &HalvorePrompt::title), json::field("prompt", &HalvorePrompt::prompt),
                      json::field("modelId", &HalvorePrompt::model_id),
                      json::field("modelName", &HalvorePrompt::model_name)};
  }
};

// Read from the service and written again for the command's caller through the same field list, so
// a changed key affects both sides.
struct HalvorePromptsResponse {
  std::vector<HalvorePrompt> prompts;
  // Taken from the reply as it stands; it is not compared with the size of `prompts`.
  int32_t total = 0;
  std::optional<std::string> last_updated;

  static constexpr std::string_view record_name = "HalvorePromptsResponse";
  static constexpr auto record_fields() {
    return std::tuple{json::field("prompts", &HalvorePromptsResponse::prompts),
                      json::field("total", &HalvorePromptsResponse::total),
                      json::field("last_updated", &HalvorePromptsResponse::last_updated)};
  }
};

// Uses snake-case keys in both directions, unlike the camel-case key of CreateSystemPromptArgs.
struct SystemPromptResponse {
  std::string prompt_name;
  std::string system_prompt;

  static constexpr std::string_view record_name = "SystemPromptResponse";
  static constexpr auto record_fields() {
    return std::tuple{json::field("prompt_name", &SystemPromptResponse::prompt_name),
                      json::field("system_prompt", &SystemPromptResponse::system_prompt)};
  }
};

// The command's arguments under the caller's key. The service receives the same text as
// "user_prompt", a key that create_system_prompt writes itself.
struct CreateSystemPromptArgs {
  std::string user_prompt;

  static constexpr std::string_view record_name = "CreateSystemPromptArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("userPrompt", &CreateSystemPromptArgs::user_prompt)};
  }
};

// Blocking; each throws CommandError with its text.
std::vector<Model> fetch_models(const ProviderDeps& deps);
HalvorePromptsResponse fetch_prompts(const ProviderDeps& deps);
// Throws before sending when the machine identifier is missing or empty.
json::Value get_activity(const ProviderDeps& deps);
// Throws before sending only when the identifier is missing; an empty one is sent.
SystemPromptResponse create_system_prompt(const ProviderDeps& deps, const std::string& user_prompt);

}  // namespace halvore::provider
