/*
 * Turns shortcut text into a HotKey and back. The parser cuts the text at each '+', trims and
 * lower-cases every piece, and tries it first as a modifier and then as a key, throwing
 * AcceleratorError at the first piece that fits neither or stands in the wrong place. Both
 * directions share the key table, so its order decides which spelling is printed.
 */
#include <array>
#include <utility>
#include <vector>

#include "lib/text.hpp"
#include "shell/hotkeys/hotkey.hpp"

namespace halvore::hotkeys {

namespace {

constexpr int FUNCTION_KEYS = 24;

struct Name {
  std::string_view text;
  uint32_t value;
};

constexpr std::array<Name, 11> MODIFIER_NAMES{{
    {"ctrl", CTRL},
    {"control", CTRL},
    {"cmdorctrl", CTRL},
    {"commandorcontrol", CTRL},
    {"alt", ALT},
    {"option", ALT},
    {"shift", SHIFT},
    {"super", SUPER},
    {"cmd", SUPER},
    {"command", SUPER},
    {"meta", SUPER},
}};

// "return", "grave" and "plus" are not key names here: the front end refuses
// them too, so a binding never passes its check and then fails the table.
constexpr std::array<Name, 33> KEY_NAMES{{
    {"up", KEY_UP},
    {"arrowup", KEY_UP},
    {"down", KEY_DOWN},
    {"arrowdown", KEY_DOWN},
    {"left", KEY_LEFT},
    {"arrowleft", KEY_LEFT},
    {"right", KEY_RIGHT},
    {"arrowright", KEY_RIGHT},
    {"space", ' '},
    {"enter", KEY_ENTER},
    {"tab", KEY_TAB},
    {"escape", KEY_ESCAPE},
    {"esc", KEY_ESCAPE},
    {"backspace", KEY_BACKSPACE},
    {"delete", KEY_DELETE},
    {"del", KEY_DELETE},
    {"insert", KEY_INSERT},
    {"home", KEY_HOME},
    {"end", KEY_END},
    {"pageup", KEY_PAGE_UP},
    {"pagedown", KEY_PAGE_DOWN},
    {"printscreen", KEY_PRINT_SCREEN},
    {"backslash", '\\'},
    {"slash", '/'},
    {"comma", ','},
    {"period", '.'},
    {"semicolon", ';'},
    {"quote", '\''},
    {"bracketleft", '['},
    {"bracketright", ']'},
    {"backquote", '`'},
    {"minus", '-'},
    {"equal", '='},
}};

// '+' is absent because the parser has already used it up as the separator.
constexpr std::string_view PUNCTUATION = "\\/,.;'[]`-=";

std::optional<uint8_t> modifier_of(const std::string& name) {
  for (const auto& m : MODIFIER_NAMES) {
    if (m.text == name) return static_cast<uint8_t>(m.value);
  }
  return std::nullopt;
}

std::optional<uint32_t> key_of(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<uint32_t>(c);
    if (PUNCTUATION.find(c) != std::string_view::npos) return static_cast<uint32_t>(c);
    return std::nullopt;
  }
  // No entry of KEY_NAMES starts with 'f', so failing here hides no other key. "f12" builds n = 1,
  // then 12, and gives KEY_F1 + 11; "f05" fails on its leading zero and "f25" on the range.
  if (name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (name[1] == '0' || n < 1 || n > FUNCTION_KEYS) return std::nullopt;
    return KEY_F1 + static_cast<uint32_t>(n - 1);
  }
  for (const auto& k : KEY_NAMES) {
    if (k.text == name) return k.value;
  }
  return std::nullopt;
}

}  // namespace

HotKey parse_accelerator(std::string_view text) {
  if (text::trim_ascii(text).empty()) throw AcceleratorError("empty shortcut");
  HotKey hotkey;
  std::optional<std::string> key_name;
  size_t start = 0;
  for (;;) {
    // For "Ctrl + Up" the first '+' is at 5, so the pieces are "Ctrl " and, from 6, " Up". After a
    // trailing '+', start equals the text's length, which substr accepts, and the empty piece is
    // refused below.
    size_t plus = text.find('+', start);
    std::string token(
        text::trim_ascii(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (token.empty()) throw AcceleratorError("empty name in shortcut (two '+' in a row, or '+' at an end)");
    // Tested before the piece is classified, so "a+ctrl" and "a+b" fail alike.
    if (key_name)
      throw AcceleratorError("the key must come last, but '" + token + "' follows the key '" + *key_name + "'");
    std::string name = text::ascii_lower(token);
    if (auto m = modifier_of(name)) {
      // OR-ing makes order and repeats harmless: "ctrl+control+a" sets CTRL once.
      hotkey.modifiers |= *m;
    } else if (auto k = key_of(name)) {
      hotkey.key = *k;
      key_name = token;
    } else {
      throw AcceleratorError("unknown key '" + token + "'");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key_name) throw AcceleratorError("no key after the modifiers");
  return hotkey;
}

std::string to_string(const HotKey& hotkey) {
  std::string out;
  // This order is fixed, so "Shift+Ctrl+D" prints as "ctrl+shift+d".
  const std::pair<uint8_t, const char*> mods[] = {{CTRL, "ctrl"}, {ALT, "alt"}, {SHIFT, "shift"}, {SUPER, "super"}};
  for (const auto& [bit, name] : mods) {
    if (hotkey.modifiers & bit) {
      out += name;
      out += '+';
    }
  }
  if (hotkey.key >= KEY_F1 && hotkey.key < KEY_F1 + FUNCTION_KEYS)
    return out + "f" + std::to_string(hotkey.key - KEY_F1 + 1);
  // A bare space would be trimmed away if the text were parsed again.
  if (hotkey.key == ' ') return out + "space";
  if (hotkey.key < 0x100) return out + static_cast<char>(hotkey.key);
  // The first entry with the value wins, so KEY_ESCAPE prints "escape", not "esc"; keep the
  // preferred spelling first.
  for (const auto& k : KEY_NAMES) {
    if (k.value == hotkey.key) return out + std::string(k.text);
  }
  return out + "?";
}

}  // namespace halvore::hotkeys
