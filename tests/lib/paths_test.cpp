#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/paths.hpp"

namespace halvore::paths {
namespace {

Sources fake(std::map<std::string, std::string> vars, std::optional<std::string> account_home) {
  return {env::Environment::fixed(std::move(vars)), [account_home] { return account_home; }};
}

TEST(Paths, FollowTheXdgVariablesThenHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> account_home;
    std::string config, data, cache, logs;
  };
  const std::string id = "/com.torvender.halvore";
  const std::vector<Case> cases = {
      {"home only",
       {{"HOME", "/home/u"}},
       "/etc-home",
       "/home/u/.config" + id,
       "/home/u/.local/share" + id,
       "/home/u/.cache" + id,
       "/home/u/.local/share" + id + "/logs"},
      {"xdg variables win",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/k"}},
       std::nullopt,
       "/c" + id,
       "/d" + id,
       "/k" + id,
       "/d" + id + "/logs"},
      {"relative or empty xdg variables are ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel/c"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "./k"}},
       std::nullopt,
       "/home/u/.config" + id,
       "/home/u/.local/share" + id,
       "/home/u/.cache" + id,
       "/home/u/.local/share" + id + "/logs"},
      {"no usable HOME: the account's home",
       {{"HOME", "relative"}},
       "/var/lib/u",
       "/var/lib/u/.config" + id,
       "/var/lib/u/.local/share" + id,
       "/var/lib/u/.cache" + id,
       "/var/lib/u/.local/share" + id + "/logs"},
  };
  for (const Case& k : cases) {
    Sources env = fake(k.vars, k.account_home);
    EXPECT_EQ(config_dir(env).path, std::filesystem::path(k.config)) << k.name;
    EXPECT_EQ(data_dir(env).path, std::filesystem::path(k.data)) << k.name;
    EXPECT_EQ(local_data_dir(env).path, std::filesystem::path(k.data)) << k.name;
    EXPECT_EQ(cache_dir(env).path, std::filesystem::path(k.cache)) << k.name;
    EXPECT_EQ(log_dir(env).path, std::filesystem::path(k.logs)) << k.name;
  }
}

TEST(Paths, WithoutAnyHomeTheyAnswerAnErrorText) {
  Sources env = fake({}, std::nullopt);
  for (const Resolved& r : {config_dir(env), data_dir(env), cache_dir(env), log_dir(env)}) {
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("nor HOME holds an absolute path"), std::string::npos) << r.error;
  }
  // An XDG variable alone is enough.
  EXPECT_EQ(cache_dir(fake({{"XDG_CACHE_HOME", "/k"}}, std::nullopt)).path,
            std::filesystem::path("/k/com.torvender.halvore"));
}

}  // namespace
}  // namespace halvore::paths
