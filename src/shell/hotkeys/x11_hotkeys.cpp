// Global hotkeys on X11: passive key grabs on the root window of a connection
// of our own.
//
// Threads: one thread owns the X connection (every Xlib call on it happens
// there, so the connection needs no locking of its own); it grabs and ungrabs
// on request and reads key events. Presses and releases go through a queue to
// a second thread that runs the handler. The handler may wait for the main
// thread, and the main thread may wait for a registration, so the X thread
// must never wait for the handler: it only queues.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/environment.hpp"
#include "shell/hotkeys/hotkey.hpp"
#include "shell/main_thread.hpp"

namespace halvore::hotkeys {

namespace {

// ---- X error trapping --------------------------------------------------------
// Xlib reports a refused request (a key that another client has grabbed gives
// BadAccess) through one process-wide error handler. Ours records errors of
// our own connections and passes everything else to the handler it replaced
// (GDK's), so the toolkit's own error traps keep working. It is installed from
// the main thread while no toolkit trap is active.

std::mutex g_trap_mutex;
std::vector<std::pair<Display*, int*>> g_traps;  // our connections -> last error code
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_trap_mutex);
    for (auto& [d, slot] : g_traps) {
      if (d == display) {
        if (*slot == 0) *slot = event->error_code;
        return 0;
      }
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void add_trap(Display* display, int* slot) {
  std::lock_guard lock(g_trap_mutex);
  if (!g_handler_installed) {
    g_previous_handler = XSetErrorHandler(on_x_error);
    g_handler_installed = true;
  }
  g_traps.emplace_back(display, slot);
}

void remove_trap(Display* display) {
  std::lock_guard lock(g_trap_mutex);
  std::erase_if(g_traps, [display](const auto& t) { return t.first == display; });
}

// ---- Key names ---------------------------------------------------------------

KeySym keysym_of(uint32_t key) {
  // Printable ASCII keys have the keysym of the same value.
  if (key >= 0x20 && key < 0x7f) return static_cast<KeySym>(key);
  if (key >= KEY_F1 && key < KEY_F1 + 24) return XK_F1 + (key - KEY_F1);
  switch (key) {
    case KEY_UP: return XK_Up;
    case KEY_DOWN: return XK_Down;
    case KEY_LEFT: return XK_Left;
    case KEY_RIGHT: return XK_Right;
    case KEY_ENTER: return XK_Return;
    case KEY_TAB: return XK_Tab;
    case KEY_ESCAPE: return XK_Escape;
    case KEY_BACKSPACE: return XK_BackSpace;
    case KEY_DELETE: return XK_Delete;
    case KEY_INSERT: return XK_Insert;
    case KEY_HOME: return XK_Home;
    case KEY_END: return XK_End;
    case KEY_PAGE_UP: return XK_Page_Up;
    case KEY_PAGE_DOWN: return XK_Page_Down;
    case KEY_PRINT_SCREEN: return XK_Print;
    default: return NoSymbol;
  }
}

unsigned int x_modifiers(uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & CTRL) mask |= ControlMask;
  if (modifiers & ALT) mask |= Mod1Mask;
  if (modifiers & SHIFT) mask |= ShiftMask;
  if (modifiers & SUPER) mask |= Mod4Mask;
  return mask;
}

constexpr unsigned int RELEVANT_MODIFIERS = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// ---- The service -------------------------------------------------------------

class X11HotKeyService : public HotKeyService {
 public:
  explicit X11HotKeyService(HotKeyHandler handler) : handler_(std::move(handler)) {
    const std::string name = env::Environment::process().raw("DISPLAY").value_or("");
    if (name.empty()) {
      unavailable_ = "no X11 display: global shortcuts need an X11 session (DISPLAY is not set)";
    } else if ((display_ = XOpenDisplay(name.c_str())) == nullptr) {
      unavailable_ = "cannot open the X11 display " + name + " for global shortcuts";
    }
    handler_thread_ = std::thread([this] { run_handlers(); });
    if (display_ == nullptr) return;

    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
      stop_handler_thread();
      throw std::runtime_error("cannot create the hotkey wake-up pipe");
    }
    add_trap(display_, &x_error_);
    root_ = DefaultRootWindow(display_);
    // Without this, a held key repeats as release/press pairs and a
    // hold-to-move shortcut would restart on every repeat.
    Bool supported = False;
    detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
    numlock_mask_ = find_numlock_mask();
    XSelectInput(display_, root_, KeyPressMask | KeyReleaseMask);
    XFlush(display_);
    x_thread_ = std::thread([this] { run_x(); });
  }

  ~X11HotKeyService() override {
    if (display_ != nullptr) {
      {
        std::lock_guard lock(requests_mutex_);
        x_stopping_ = true;
      }
      wake();
      x_thread_.join();
      XCloseDisplay(display_);
      remove_trap(display_);
      close(wake_[0]);
      close(wake_[1]);
    }
    stop_handler_thread();
  }

  void register_hotkey(const HotKey& hotkey) override {
    if (auto error = request(true, hotkey)) throw HotKeyError(*error);
  }
  void unregister_hotkey(const HotKey& hotkey) override {
    if (auto error = request(false, hotkey)) throw HotKeyError(*error);
  }

 private:
  struct Request {
    bool grab;
    HotKey hotkey;
    std::promise<std::optional<std::string>> done;
  };

  struct Grab {
    HotKey hotkey;
    KeyCode keycode;
    unsigned int mask;
  };

  // ---- Any thread ----

  std::optional<std::string> request(bool grab, const HotKey& hotkey) {
    if (display_ == nullptr) return unavailable_;
    std::future<std::optional<std::string>> answer;
    {
      std::lock_guard lock(requests_mutex_);
      if (x_stopping_) return std::string("the global shortcut service has stopped");
      requests_.push_back(Request{grab, hotkey, {}});
      answer = requests_.back().done.get_future();
    }
    wake();
    return answer.get();
  }

  void wake() {
    char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!write(wake_[1], &byte, 1);
  }

  // ---- X thread ----

  void run_x() {
    const int xfd = ConnectionNumber(display_);
    for (;;) {
      std::deque<Request> batch;
      bool stopping;
      {
        std::lock_guard lock(requests_mutex_);
        batch.swap(requests_);
        stopping = x_stopping_;
      }
      for (auto& r : batch) r.done.set_value(r.grab ? grab(r.hotkey) : ungrab(r.hotkey));
      if (stopping) break;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event(event);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (read(wake_[0], buffer, sizeof buffer) > 0) {
        }
      }
    }
    for (const auto& g : grabs_) ungrab_variants(g.keycode, g.mask);
    XSync(display_, False);
  }

  unsigned int find_numlock_mask() {
    unsigned int mask = 0;
    KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return 0;
    for (int mod = 0; mod < 8 && numlock != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  // The grab must also hold with CapsLock and NumLock on, which the server
  // counts as modifiers.
  std::vector<unsigned int> lock_variants() const {
    std::vector<unsigned int> v{0, LockMask};
    if (numlock_mask_ != 0 && numlock_mask_ != LockMask) {
      v.push_back(numlock_mask_);
      v.push_back(numlock_mask_ | LockMask);
    }
    return v;
  }

  void ungrab_variants(KeyCode keycode, unsigned int mask) {
    for (unsigned int extra : lock_variants()) XUngrabKey(display_, keycode, mask | extra, root_);
  }

  std::string error_text(int code) {
    if (code == BadAccess) return "the shortcut is already taken by another program";
    char text[256] = {0};
    XGetErrorText(display_, code, text, sizeof text);
    return std::string("the X server refused the key grab: ") + text;
  }

  std::optional<std::string> grab(const HotKey& hotkey) {
    for (const auto& g : grabs_) {
      if (g.hotkey == hotkey) return "the shortcut " + to_string(hotkey) + " is already registered";
    }
    KeySym sym = keysym_of(hotkey.key);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (keycode == 0) return "the key of " + to_string(hotkey) + " is not on this keyboard";
    unsigned int mask = x_modifiers(hotkey.modifiers);
    x_error_ = 0;
    for (unsigned int extra : lock_variants()) {
      XGrabKey(display_, keycode, mask | extra, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // The server answers a refused grab asynchronously; the round trip makes
    // its error arrive (through the trap) before we decide.
    XSync(display_, False);
    if (int code = x_error_; code != 0) {
      // Some variants may have been granted: give them back.
      ungrab_variants(keycode, mask);
      XSync(display_, False);
      x_error_ = 0;
      return error_text(code);
    }
    grabs_.push_back({hotkey, keycode, mask});
    return std::nullopt;
  }

  std::optional<std::string> ungrab(const HotKey& hotkey) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.hotkey == hotkey; });
    if (it == grabs_.end()) return "the shortcut " + to_string(hotkey) + " is not registered";
    x_error_ = 0;
    ungrab_variants(it->keycode, it->mask);
    XSync(display_, False);
    int code = x_error_;
    x_error_ = 0;
    grabs_.erase(it);
    if (code != 0) return error_text(code);
    return std::nullopt;
  }

  void on_event(XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
    if (event.type == KeyPress) {
      // With detectable auto-repeat a held key sends further presses and no
      // release: only the first press counts.
      if (down_.count(keycode) != 0) return;
      unsigned int mods = event.xkey.state & RELEVANT_MODIFIERS;
      for (const auto& g : grabs_) {
        if (g.keycode == keycode && g.mask == mods) {
          down_[keycode] = g.hotkey;
          queue(g.hotkey, KeyState::Pressed);
          return;
        }
      }
      return;
    }
    auto it = down_.find(keycode);
    if (it == down_.end()) return;
    if (!detectable_repeat_ && is_repeat(event)) return;
    // Matched by key alone: the modifiers may have been let go first.
    HotKey hotkey = it->second;
    down_.erase(it);
    queue(hotkey, KeyState::Released);
  }

  // Without detectable auto-repeat a repeat is a release followed at once by
  // a press of the same key with the same time stamp.
  bool is_repeat(const XEvent& release) {
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode && next.xkey.time == release.xkey.time;
  }

  void queue(const HotKey& hotkey, KeyState state) {
    {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(hotkey, state);
    }
    events_cv_.notify_one();
  }

  // ---- Handler thread ----

  void run_handlers() {
    std::unique_lock lock(events_mutex_);
    for (;;) {
      events_cv_.wait(lock, [this] { return handlers_stopping_ || !events_.empty(); });
      if (handlers_stopping_) break;
      auto [hotkey, state] = events_.front();
      events_.pop_front();
      lock.unlock();
      try {
        handler_(hotkey, state);
      } catch (...) {
        // The handler reports its own failures; a stray exception must not
        // end the thread that serves every later press.
      }
      lock.lock();
    }
    handlers_done_ = true;
  }

  void stop_handler_thread() {
    if (!handler_thread_.joinable()) return;
    {
      std::lock_guard lock(events_mutex_);
      handlers_stopping_ = true;
    }
    events_cv_.notify_one();
    // A handler may be waiting for the main thread. When we are the main
    // thread (the usual case, after the event loop has ended) its work is
    // served here, or the join below would never return.
    if (shell::on_main_thread()) {
      for (;;) {
        {
          std::lock_guard lock(events_mutex_);
          if (handlers_done_) break;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    handler_thread_.join();
  }

  HotKeyHandler handler_;
  Display* display_ = nullptr;
  std::string unavailable_;
  Window root_ = 0;
  int wake_[2] = {-1, -1};
  bool detectable_repeat_ = false;
  unsigned int numlock_mask_ = 0;

  std::mutex requests_mutex_;
  std::deque<Request> requests_;
  bool x_stopping_ = false;
  std::thread x_thread_;

  // X thread only.
  int x_error_ = 0;
  std::vector<Grab> grabs_;
  std::map<KeyCode, HotKey> down_;

  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::deque<std::pair<HotKey, KeyState>> events_;
  bool handlers_stopping_ = false;
  bool handlers_done_ = false;
  std::thread handler_thread_;
};

}  // namespace

std::unique_ptr<HotKeyService> make_hotkey_service(HotKeyHandler handler) {
  return std::make_unique<X11HotKeyService>(std::move(handler));
}

}  // namespace halvore::hotkeys
