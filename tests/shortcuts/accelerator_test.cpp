/*
 * Checks that parse_accelerator turns shortcut text into a HotKey which to_string prints in one
 * canonical form, and that bad text is refused with an exact message. The last test makes the
 * hotkey service with DISPLAY removed and expects both registering and unregistering to throw.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/hotkeys/hotkey.hpp"

namespace halvore::hotkeys {
namespace {

TEST(Accelerator, ReadsModifiersAndOneKeyInAnyCaseWithBlanks) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Modifiers print in a fixed order and once each: Super and Meta are one modifier, so
  // "Super+Meta+k" gives "super+k". CmdOrCtrl becomes ctrl, while cmd alone becomes super.
  const Case cases[] = {
      {"ctrl+shift+d", "ctrl+shift+d"},
      {"Ctrl + Shift + D", "ctrl+shift+d"},
      {"shift+control+d", "ctrl+shift+d"},
      {"ctrl+backslash", "ctrl+\\"},
      {"ctrl+\\", "ctrl+\\"},
      {"ctrl+up", "ctrl+up"},
      {"ctrl+ArrowUp", "ctrl+up"},
      {"alt+shift+right", "alt+shift+right"},
      {"cmd+k", "super+k"},
      {"Super+Meta+k", "super+k"},
      {"CmdOrCtrl+Enter", "ctrl+enter"},
      {"f12", "f12"},
      {"ctrl+F1", "ctrl+f1"},
      {"ctrl+7", "ctrl+7"},
      {"alt+space", "alt+space"},
      {"ctrl+pagedown", "ctrl+pagedown"},
      {"ctrl+ctrl+a", "ctrl+a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(parse_accelerator(c.text)), c.canonical);
  }
  EXPECT_EQ(parse_accelerator("ctrl+shift+d"), parse_accelerator("SHIFT+ctrl+D"));
  EXPECT_FALSE(parse_accelerator("ctrl+d") == parse_accelerator("ctrl+shift+d"));
}

TEST(Accelerator, RefusesWhatIsNotOneKeyAfterModifiers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The function key's number must be in range and written plainly: f0 and f25 are refused, and so
  // is f01 for its leading zero.
  const Case cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"ctrl+", "empty name in shortcut (two '+' in a row, or '+' at an end)"},
      {"ctrl++a", "empty name in shortcut (two '+' in a row, or '+' at an end)"},
      {"+a", "empty name in shortcut (two '+' in a row, or '+' at an end)"},
      {"ctrl+shift", "no key after the modifiers"},
      {"d+ctrl", "the key must come last, but 'ctrl' follows the key 'd'"},
      {"ctrl+a+b", "the key must come last, but 'b' follows the key 'a'"},
      {"ctrl+nope", "unknown key 'nope'"},
      {"ctrl+f0", "unknown key 'f0'"},
      {"ctrl+f25", "unknown key 'f25'"},
      {"ctrl+f01", "unknown key 'f01'"},
      {"ctrl+é", "unknown key 'é'"},
      {"ctrl+!", "unknown key '!'"},
      // The front end refuses these three as well.
      {"ctrl+return", "unknown key 'return'"},
      {"ctrl+grave", "unknown key 'grave'"},
      {"ctrl+plus", "unknown key 'plus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_accelerator(c.text);
      // Reached only if nothing was thrown; without it, a wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const AcceleratorError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Without an X display the service still comes up, and each registration
// fails with a text that says why.
TEST(HotKeyService, WithoutDisplayEveryRegistrationFailsClearly) {
  const char* old = std::getenv("DISPLAY");
  // Copied before unsetenv, because the pointer from getenv may no longer be valid once the
  // environment changes.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("DISPLAY");
  {
    // The service lives in an inner block, so it is made and destroyed while DISPLAY is unset,
    // before the old value returns.
    auto service = make_hotkey_service([](const HotKey&, KeyState) {});
    ASSERT_NE(service, nullptr);
    try {
      service->register_hotkey(parse_accelerator("ctrl+shift+d"));
      ADD_FAILURE() << "registered without a display";
    } catch (const HotKeyError& e) {
      EXPECT_STREQ(e.what(), "no X11 display: global shortcuts need an X11 session (DISPLAY is not set)");
    }
    EXPECT_THROW(service->unregister_hotkey(parse_accelerator("ctrl+shift+d")), HotKeyError);
  }
  if (saved) setenv("DISPLAY", saved->c_str(), 1);
}

}  // namespace
}  // namespace halvore::hotkeys
