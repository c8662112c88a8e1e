// The records that cross the service boundary: the ten preparation records
// (read from the front end and from the service, written to both), and the
// service's transcription, warm-up and embeddings answers.
//
// Defaults of fields that may be left out are the member initialisers; a
// service reply that names a field twice is refused by the record reader.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.hpp"

namespace halvore::managed_api {

// Both members are listed with `field`, so neither may be left out. The role is plain text here:
// no set of permitted roles is checked by the record.
struct PrepChatMessage {
  std::string role;
  std::string content;
};

struct PrepChatRequest {
  // The vector keeps the messages in the order they were given. An empty list is still a value, so
  // the record itself does not demand a first message.
  std::vector<PrepChatMessage> messages;
};

struct PrepRefineRequest {
  std::string prep_markdown;
  std::string instruction;
};

struct PrepFetchJdRequest {
  std::string url;
};

// Only the job description must be given. A request of {"job_description":"x"} reads as interview
// type "hr" with web search on and the remaining texts empty, so changing an initialiser changes
// what such a short request means.
struct PrepResearchRequest {
  std::string job_description;
  std::string resume;
  std::string extra_notes;
  std::string interview_type = "hr";
  std::string company_hint;
  // Leaving this out means yes, whereas `web_search_used` in the answer reads as no when left out.
  // The two defaults differ, so neither can stand in for the other.
  bool use_web_search = true;
  std::string user_intent;
};

struct PrepChatResponse {
  std::string assistant_message;
  // An empty optional stays distinct from an empty string, so a caller can tell "no type named"
  // from "a type named with empty text". The same holds for the confirmed type.
  std::optional<std::string> suggested_interview_type;
  std::optional<std::string> confirmed_interview_type;
  // The initialiser only gives a freshly built object a definite value. The field is listed with
  // `field` below, so it does not make the member one that a reply may omit.
  bool ready_for_materials = false;
  std::string company_hint;
  std::string model;
};

struct PrepRefineResponse {
  std::string assistant_message;
  std::string prep_markdown;
  std::string model;
};

struct PrepFetchJdResponse {
  std::string job_description;
  std::string source_url;
};

struct PrepInterviewQuestion {
  std::string question;
  std::string suggested_answer;
  std::string technique;
};

struct PrepResearchResponse {
  std::string company;
  std::string role;
  std::string company_overview;
  std::vector<std::string> culture_signals;
  std::vector<std::string> behavioral_questions;
  std::vector<PrepInterviewQuestion> interview_questions;
  std::string prep_markdown;
  std::string model;
  bool web_search_used = false;
};

struct SttResponse {
  std::string text;
};

struct WarmResponse {
  bool warmed = false;
};

struct EmbeddingItem {
  // The length is whatever the reply holds. Code that compares two vectors must check that their
  // sizes agree, because the record does not.
  std::vector<double> embedding;
};

struct EmbeddingsResponse {
  // An item carries no index of its own, so its place in this list is all that the record keeps to
  // tie a vector to a text. Reordering or filtering the list loses that link.
  std::vector<EmbeddingItem> data;
};

}  // namespace halvore::managed_api

namespace halvore::json {

// Optional strings are declared `defaulted` so that an array form may end
// before them, like the other fields that may be left out.
template <>
struct Record<managed_api::PrepChatMessage> {
  using T = managed_api::PrepChatMessage;
  static constexpr std::string_view name = "PrepChatMessage";
  // Each entry pairs a JSON key with the member it fills. The order counts as well, because a
  // record also has an array form: ["user","Hi"] gives role "user" and content "Hi". Swapping
  // entries changes that form while the object form stays the same.
  static constexpr auto fields = std::tuple{field("role", &T::role), field("content", &T::content)};
};

template <>
struct Record<managed_api::PrepChatRequest> {
  using T = managed_api::PrepChatRequest;
  static constexpr std::string_view name = "PrepChatRequest";
  static constexpr auto fields = std::tuple{field("messages", &T::messages)};
};

template <>
struct Record<managed_api::PrepRefineRequest> {
  using T = managed_api::PrepRefineRequest;
  static constexpr std::string_view name = "PrepRefineRequest";
  static constexpr auto fields =
      std::tuple{field("prep_markdown", &T::prep_markdown), field("instruction", &T::instruction)};
};

template <>
struct Record<managed_api::PrepFetchJdRequest> {
  using T = managed_api::PrepFetchJdRequest;
  static constexpr std::string_view name = "PrepFetchJdRequest";
  static constexpr auto fields = std::tuple{field("url", &T::url)};
};

template <>
struct Record<managed_api::PrepResearchRequest> {
  using T = managed_api::PrepResearchRequest;
  static constexpr std::string_view name = "PrepResearchRequest";
  // The required field comes first and the six `defaulted` ones follow, so an array form may stop
  // after the job description. A new required field placed behind them would take that away; a new
  // optional one belongs at the end, where it leaves the existing positions alone.
  static constexpr auto fields =
      std::tuple{field("job_description", &T::job_description), defaulted("resume", &T::resume),
                 defaulted("extra_notes", &T::extra_notes),     defaulted("interview_type", &T::interview_type),
                 defaulted("company_hint", &T::company_hint),   defaulted("use_web_search", &T::use_web_search),
                 defaulted("user_intent", &T::user_intent)};
};

template <>
struct Record<managed_api::PrepChatResponse> {
  using T = managed_api::PrepChatResponse;
  static constexpr std::string_view name = "PrepChatResponse";
  // Here `defaulted` fields stand between required ones. An object may omit them, but an array
  // form has to run through to `model`, the sixth place, because that last field is required.
  static constexpr auto fields = std::tuple{field("assistant_message", &T::assistant_message),
                                            defaulted("suggested_interview_type", &T::suggested_interview_type),
                                            defaulted("confirmed_interview_type", &T::confirmed_interview_type),
                                            field("ready_for_materials", &T::ready_for_materials),
                                            defaulted("company_hint", &T::company_hint),
                                            field("model", &T::model)};
};

template <>
struct Record<managed_api::PrepRefineResponse> {
  using T = managed_api::PrepRefineResponse;
  static constexpr std::string_view name = "PrepRefineResponse";
  static constexpr auto fields = std::tuple{field("assistant_message", &T::assistant_message),
                                            field("prep_markdown", &T::prep_markdown), field("model", &T::model)};
};

template <>
struct Record<managed_api::PrepFetchJdResponse> {
  using T = managed_api::PrepFetchJdResponse;
  static constexpr std::string_view name = "PrepFetchJdResponse";
  static constexpr auto fields =
      std::tuple{field("job_description", &T::job_description), field("source_url", &T::source_url)};
};

template <>
struct Record<managed_api::PrepInterviewQuestion> {
  using T = managed_api::PrepInterviewQuestion;
  static constexpr std::string_view name = "PrepInterviewQuestion";
  // With `technique` last, an array of two texts is enough for one question; the technique then
  // stays empty.
  static constexpr auto fields =
      std::tuple{field("question", &T::question), field("suggested_answer", &T::suggested_answer),
                 defaulted("technique", &T::technique)};
};

template <>
struct Record<managed_api::PrepResearchResponse> {
  using T = managed_api::PrepResearchResponse;
  static constexpr std::string_view name = "PrepResearchResponse";
  // The shortest array form has eight elements, up to and including `model`; only
  // `web_search_used` can be dropped from its end. In an object, `interview_questions` may be
  // missing too and then stays an empty list, while `culture_signals` and `behavioral_questions`
  // must be present even when they have nothing to list.
  static constexpr auto fields = std::tuple{field("company", &T::company),
                                            field("role", &T::role),
                                            field("company_overview", &T::company_overview),
                                            field("culture_signals", &T::culture_signals),
                                            field("behavioral_questions", &T::behavioral_questions),
                                            defaulted("interview_questions", &T::interview_questions),
                                            field("prep_markdown", &T::prep_markdown),
                                            field("model", &T::model),
                                            defaulted("web_search_used", &T::web_search_used)};
};

template <>
struct Record<managed_api::SttResponse> {
  using T = managed_api::SttResponse;
  static constexpr std::string_view name = "SttResponse";
  // The transcript must be present, but it may be an empty string, which counts as a successful
  // transcription. A reply without the key fails to read, and the transcription command reports
  // that as a parse failure.
  static constexpr auto fields = std::tuple{field("text", &T::text)};
};

template <>
struct Record<managed_api::WarmResponse> {
  using T = managed_api::WarmResponse;
  static constexpr std::string_view name = "WarmResponse";
  // Required despite the member's initialiser, so a reply without it is an error and is not taken
  // for "not warmed".
  static constexpr auto fields = std::tuple{field("warmed", &T::warmed)};
};

template <>
struct Record<managed_api::EmbeddingItem> {
  using T = managed_api::EmbeddingItem;
  static constexpr std::string_view name = "EmbeddingItem";
  static constexpr auto fields = std::tuple{field("embedding", &T::embedding)};
};

template <>
struct Record<managed_api::EmbeddingsResponse> {
  using T = managed_api::EmbeddingsResponse;
  static constexpr std::string_view name = "EmbeddingsResponse";
  // The items are read through the record of EmbeddingItem above, so each element must itself
  // satisfy that record.
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

}  // namespace halvore::json
