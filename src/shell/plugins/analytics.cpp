/*
 * Gives pages the analytics settings and a repeatable id for the machine through two synchronous
 * plugin commands. Settings are looked up on each request, with build-time macros as fallbacks,
 * while the id is a hash, so the raw machine id stays out of the reply.
 */
#include "shell/plugins/analytics.hpp"

#include <sodium.h>

#include "lib/environment.hpp"
#include "lib/paths.hpp"

#ifndef HALVORE_DEFAULT_ANALYTICS_KEY
#define HALVORE_DEFAULT_ANALYTICS_KEY ""
#endif
#ifndef HALVORE_DEFAULT_ANALYTICS_HOST
#define HALVORE_DEFAULT_ANALYTICS_HOST ""
#endif

namespace halvore::shell {

AnalyticsSettings analytics_settings(const env::Environment& env) {
  return {env.non_empty_or("HALVORE_ANALYTICS_KEY", HALVORE_DEFAULT_ANALYTICS_KEY),
          env.non_empty_or("HALVORE_ANALYTICS_HOST", HALVORE_DEFAULT_ANALYTICS_HOST)};
}

AnalyticsSettings analytics_settings() { return analytics_settings(env::Environment::process()); }

std::string analytics_distinct_id(const std::string& machine_id) {
  // sodium_init returns 1 when already initialised, so repeated calls pass. Without this check,
  // machines with no id would all share one hash.
  if (machine_id.empty() || sodium_init() < 0) return "";
  // Changing this prefix or separator changes the id of every machine.
  std::string input = std::string(paths::APP_IDENTIFIER) + ":" + machine_id;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High nibble first: 0x3f becomes "3f", and the 32-byte digest 64 characters.
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

void register_analytics_plugin(CommandTable& plugins, std::function<std::string()> machine_id) {
  plugins.add_sync("plugin:analytics|get_config", [](CallContext&) -> json::Value {
    // An empty key tells the pages that analytics is off.
    AnalyticsSettings s = analytics_settings();
    json::Value options = {
        {"disable_session_recording", true}, {"capture_pageview", false}, {"capture_pageleave", false}};
    return {{"apiKey", s.api_key}, {"apiHost", s.api_host}, {"options", options}};
  });
  plugins.add_sync("plugin:analytics|get_distinct_id", [machine_id](CallContext&) -> json::Value {
    // Calling an empty std::function would throw, so a missing callback yields an empty id.
    return analytics_distinct_id(machine_id ? machine_id() : "");
  });
}

}  // namespace halvore::shell
