// Against a real X server (tests/capture/x11_live.sh starts a private Xvfb,
// once without and once with a window manager): windows made here with xcb,
// listed, ranked and captured by the program's own facility.
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "capture/best_window.hpp"
#include "capture/probes.hpp"
#include "capture/x11_capture.hpp"
#include "lib/base64.hpp"
#include "support/image_decode.hpp"

namespace halvore::capture {
namespace {

// Null when the variable is unset or empty; the tests then skip instead of failing.
const char* live_display() {
  const char* d = std::getenv("HALVORE_TEST_X11_DISPLAY");
  return d != nullptr && *d != '\0' ? d : nullptr;
}
bool with_window_manager() {
  const char* wm = std::getenv("HALVORE_TEST_X11_WM");
  return wm != nullptr && std::strcmp(wm, "1") == 0;
}

// A second client of the same server, with a connection apart from the facility's. Closing that
// connection makes the server destroy the windows made here, so a Desktop must live until the
// captures are done.
class Desktop {
 public:
  explicit Desktop(const char* display) {
    c_ = xcb_connect(display, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Desktop() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    // The 0 means the atom is created when it does not exist yet. The reply is allocated by xcb
    // and has to be freed here.
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }

  // A shown window filled with `rgb`, with its class and title.
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb, const std::string& klass,
                      const std::string& title) {
    xcb_window_t id = xcb_generate_id(c_);
    const uint32_t values[] = {rgb};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    // WM_CLASS holds two strings, instance and class, each ended by a NUL. Both are set to the
    // same text, so it does not matter which one a reader takes.
    const std::string class_value = klass + '\0' + klass + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, class_value.size(),
                        class_value.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    xcb_map_window(c_, id);
    // xcb only buffers requests. Without the flush the facility, on its own connection, might not
    // find the window.
    xcb_flush(c_);
    return id;
  }

  // Without a window manager the state is ours to set; with one, the
  // window asks to be iconified and the manager marks it hidden.
  void minimize(xcb_window_t id) {
    if (!with_window_manager()) {
      const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &hidden);
    } else {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = id;
      event.type = atom("WM_CHANGE_STATE");
      event.data.data32[0] = 3;  // IconicState
      // The message goes to the root window with the substructure masks, which is where a window
      // manager listens for such requests.
      xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c_);
  }

  // RandR's SetMonitor, written out by hand: libxcb's own request builder
  // for it trips an assertion in this version.
  bool add_monitor(const char* name, int16_t x, int16_t y, uint16_t w, uint16_t h, bool primary) {
    // The fields follow the wire layout: 4 bytes of header, window and name to byte 12, flags and
    // output count to 16, geometry to 24, millimetres to 32. Major opcode and length stay 0
    // because xcb fills them in when sending.
    struct {
      uint8_t major, minor;
      uint16_t length;
      xcb_window_t window;
      xcb_atom_t name;
      uint8_t primary, automatic;
      uint16_t outputs;
      int16_t x, y;
      uint16_t width, height;
      uint32_t width_mm, height_mm;
    } request{0, XCB_RANDR_SET_MONITOR, 0, screen_->root, atom(name), primary, 0, 0, x, y, w, h, 254, 286};
    // Proves that the compiler added no padding, which would shift the fields the server reads.
    static_assert(sizeof request == 32);
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // xcb_send_request may use the two entries before the pointer it is given, so the array keeps
    // two empty ones in front and parts + 2 is passed.
    struct iovec parts[3] = {{}, {}, {&request, sizeof request}};
    xcb_void_cookie_t cookie{xcb_send_request(c_, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    // Waits for the server's verdict on the checked request; null means it was accepted.
    xcb_generic_error_t* error = xcb_request_check(c_, cookie);
    std::free(error);
    return error == nullptr;
  }

  xcb_connection_t* get() { return c_; }
  xcb_window_t root() { return screen_->root; }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// Waits until the facility's list satisfies `ready` (the window manager
// reparents and marks windows on its own time).
template <class F>
std::vector<WindowInfo> wait_for_list(X11Facility& x11, F ready) {
  std::vector<WindowInfo> list;
  // At most 100 rounds of 50 ms, about five seconds. On a timeout the last list is returned as it
  // is, and the caller's own assertions have to notice.
  for (int i = 0; i < 100; ++i) {
    list = x11.list_windows();
    if (ready(list)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return list;
}

TEST(X11Live, CapturesTheLargestCapturableWindowWithItsColour) {
  const char* display = live_display();
  if (display == nullptr) GTEST_SKIP() << "needs the X server of x11_live.sh";
  Desktop desk(display);
  // By area the minimized window (960,000) and this one (700,000) would both beat the wanted one
  // (640x480 = 307,200), so ranking it first proves that both were left out.
  desk.window(0, 0, 1000, 700, 0x00FF00, "Halvore", "our overlay");  // skipped by name
  desk.window(100, 50, 150, 900, 0x0000FF, "xterm", "too narrow");
  xcb_window_t hidden = desk.window(300, 300, 1200, 800, 0xFFFFFF, "gimp", "minimized");
  xcb_window_t wanted = desk.window(1200, 100, 640, 480, 0xD02010, "firefox", "Two Sum \xe2\x80\x93 question");
  desk.window(1300, 700, 300, 200, 0x101010, "code", "small editor");
  desk.minimize(hidden);

  // The braces matter: with parentheres around display this line would declare a function.
  X11Facility x11(std::string{display});
  auto listed = wait_for_list(x11, [&](const std::vector<WindowInfo>& l) {
    // The hidden window must be listed and marked minimized, the wanted one just listed; otherwise
    // the wait goes on.
    bool minimized = false, shown = false;
    for (const auto& w : l) {
      if (w.id == hidden) minimized = w.minimized;
      if (w.id == wanted) shown = true;
    }
    return minimized && shown;
  });
  auto ranked = rank_windows(listed);
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].id, wanted);
  EXPECT_EQ(ranked[0].app_name, "firefox");

  // Give the server a moment to paint the backgrounds.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto result = capture_active_window_to_base64_inner(x11);
  EXPECT_EQ(result.app_name, "firefox");
  // The title's dash is the UTF-8 bytes E2 80 93. Read as Latin-1, each byte is a character of its
  // own and is encoded again: C3 A2, C2 80, C2 93.
  EXPECT_EQ(result.title, "Two Sum \xc3\xa2\xc2\x80\xc2\x93 question") << "WM_NAME of type STRING is Latin-1";
  auto png = testing_support::decode_png(base64::decode(result.image_base64));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.width, 640u);
  EXPECT_EQ(png.height, 480u);
  // Wrong pixels are counted, so a bad picture gives one failure and not up to 307,200.
  size_t off = 0;
  for (size_t i = 0; i < png.pixels.size(); i += 4) {
    if (png.pixels[i] != 0xD0 || png.pixels[i + 1] != 0x20 || png.pixels[i + 2] != 0x10 || png.pixels[i + 3] != 255) {
      ++off;
    }
  }
  EXPECT_EQ(off, 0u) << "pixels not of the window's fill colour";

  auto info = get_screen_capture_debug_info(x11, executable_path());
  EXPECT_TRUE(info.monitor_capture_ok);
  // Five windows were made above; a window manager may add its own, hence no exact count.
  EXPECT_GE(info.window_count, 5u);
  ASSERT_FALSE(info.top_windows.empty());
  EXPECT_EQ(info.top_windows[0].rfind("id=" + std::to_string(wanted) + " app=\"firefox\" title=", 0), 0u);
}

TEST(X11Live, AWindowPartlyOffTheScreenIsCapturedWithBlackBeyondTheEdge) {
  const char* display = live_display();
  if (display == nullptr) GTEST_SKIP() << "needs the X server of x11_live.sh";
  Desktop desk(display);
  // Override-redirect, so that no window manager moves it back on screen.
  xcb_window_t id = xcb_generate_id(desk.get());
  // The values must follow the order of the mask bits: background pixel first, then
  // override-redirect.
  const uint32_t values[] = {0x20C040, 1};
  // On a 1920x1080 screen only the upper left 100x100 pixels of this 300x200 window are visible.
  xcb_create_window(desk.get(), XCB_COPY_FROM_PARENT, id, desk.root(), 1820, 980, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(desk.get(), id);
  // Any request with a reply serves as a barrier: the reply arrives only after the server has
  // handled the create and map requests before it.
  std::free(xcb_get_input_focus_reply(desk.get(), xcb_get_input_focus(desk.get()), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  X11Facility x11(std::string{display});
  // The WindowInfo is built by hand, so neither listing nor ranking takes part; the picture must
  // keep the full 300x200 size.
  RgbaImage image = x11.capture_window({id, "", "edge", 300, 200, false});
  ASSERT_EQ(image.pixels.size(), 300u * 200 * 4);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 300 + x) * 4];
    return std::vector<uint8_t>(p, p + 4);
  };
  // (0, 0) and (99, 99) are the corners of the visible part; (100, 0) and (0, 100) are the first
  // pixels past the right and bottom edges.
  EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0x20, 0xC0, 0x40, 255}));
  EXPECT_EQ(pixel(99, 99), (std::vector<uint8_t>{0x20, 0xC0, 0x40, 255}));
  EXPECT_EQ(pixel(100, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(0, 100), (std::vector<uint8_t>{0, 0, 0, 255}));
  xcb_destroy_window(desk.get(), id);
  xcb_flush(desk.get());
}

TEST(X11Live, ProbeCapturesThePrimaryMonitor) {
  const char* display = live_display();
  if (display == nullptr) GTEST_SKIP() << "needs the X server of x11_live.sh";
  Desktop desk(display);
  // Two monitors side by side, the second primary.
  for (auto [name, x, primary] : {std::tuple{"left", 0, 0}, std::tuple{"right", 960, 1}}) {
    ASSERT_TRUE(desk.add_monitor(name, static_cast<int16_t>(x), 0, 960, 1080, primary != 0)) << name;
  }

  // Records which monitor the probe asks for and then does the real capture.
  struct Spy : X11Facility {
    using X11Facility::X11Facility;
    std::vector<MonitorInfo> captured;
    RgbaImage capture_monitor(const MonitorInfo& m) override {
      captured.push_back(m);
      return X11Facility::capture_monitor(m);
    }
  } spy(std::string{display});
  auto monitors = spy.list_monitors();
  ASSERT_GE(monitors.size(), 2u);
  EXPECT_TRUE(probe_screen_capture_access(spy));
  ASSERT_EQ(spy.captured.size(), 1u);
  EXPECT_EQ(spy.captured[0].x, 960);
  EXPECT_TRUE(spy.captured[0].primary);
  // The qualified call goes past the override. Through it, push_back could move the vector's
  // elements while the argument still refers to one of them.
  RgbaImage right = spy.X11Facility::capture_monitor(spy.captured[0]);
  EXPECT_EQ(right.width, 960u);
  EXPECT_EQ(right.height, 1080u);

  // Monitors set this way belong to the server and not to this connection, so they would outlast
  // the test if not deleted.
  for (const char* name : {"left", "right"}) xcb_randr_delete_monitor(desk.get(), desk.root(), desk.atom(name));
  xcb_flush(desk.get());
}

}  // namespace
}  // namespace halvore::capture
