// System-wide hotkeys: the accelerator grammar, and the service that grabs
// hotkeys from the desktop and reports their presses and releases.
//
// Accelerator text: names joined by "+", each name trimmed and read without
// regard to letter case. Any number of modifiers (ctrl or control; alt or
// option; shift; super, cmd, command or meta for the Super key;
// cmdorctrl for Ctrl), then exactly one key, last:
//   a-z, 0-9, f1-f24,
//   up, down, left, right (also arrowup, ...),
//   space, enter or return, tab, escape or esc, backspace, delete or del,
//   insert, home, end, pageup, pagedown, printscreen,
//   backslash, slash, comma, period, semicolon, quote, bracketleft,
//   bracketright, backquote, minus, equal, or the character itself
//   (\ / , . ; ' [ ] ` - =).
// Examples: "ctrl+shift+d", "ctrl+backslash", "Ctrl + Up".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvore::hotkeys {

enum Modifier : uint8_t {
  CTRL = 1,
  ALT = 2,
  SHIFT = 4,
  SUPER = 8,
};

// Keys that are not a printable character. Printable keys are their own
// lower-case ASCII code ('a', '7', '\\').
enum NamedKey : uint32_t {
  KEY_UP = 0x100,
  KEY_DOWN,
  KEY_LEFT,
  KEY_RIGHT,
  KEY_ENTER,
  KEY_TAB,
  KEY_ESCAPE,
  KEY_BACKSPACE,
  KEY_DELETE,
  KEY_INSERT,
  KEY_HOME,
  KEY_END,
  KEY_PAGE_UP,
  KEY_PAGE_DOWN,
  KEY_PRINT_SCREEN,
  KEY_F1 = 0x200,  // F1 .. F24 follow in order
};

struct HotKey {
  uint8_t modifiers = 0;  // Modifier bits
  uint32_t key = 0;

  bool operator==(const HotKey&) const = default;
};

// A text that is not an accelerator; what() says why.
class AcceleratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws AcceleratorError.
HotKey parse_accelerator(std::string_view text);

// The canonical text of a hotkey ("ctrl+shift+d"), for messages.
std::string to_string(const HotKey& hotkey);

enum class KeyState { Pressed, Released };

// Called for every press and every release of a registered hotkey, on a
// thread of the service (never the thread that reads the window system's
// events), one call at a time. A held key gives one press and one release.
using HotKeyHandler = std::function<void(const HotKey&, KeyState)>;

// A registration the desktop refused; the text says why.
class HotKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // Each throws HotKeyError when the desktop refuses.
  virtual void register_hotkey(const HotKey& hotkey) = 0;
  virtual void unregister_hotkey(const HotKey& hotkey) = 0;
};

// The desktop's service: X11 when an X display can be opened. Without one
// (DISPLAY unset, a Wayland-only session) the service still comes up and each
// registration fails with a text that says so. Throws std::runtime_error only
// when the service's own threads cannot be started. The handler must outlive
// the service. Destroy the service on the main thread: pending main-thread
// work of a handler still running is served while it shuts down.
std::unique_ptr<HotKeyService> make_hotkey_service(HotKeyHandler handler);

}  // namespace halvore::hotkeys
