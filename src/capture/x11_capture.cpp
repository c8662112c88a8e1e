/*
 * Lists windows and monitors and reads their pixels from an X11 server through XCB. A listing
 * opens a short-lived connection of its own, while a capture borrows a connection with an optional
 * shared-memory segment and puts it back for the next capture if it succeeds. Window and monitor
 * captures both end in grab, which works out the pixel layout, fetches the image through shared
 * memory or the socket and converts it to opaque RGBA. Where several answers are needed, the
 * requests are sent together before the first reply is awaited, which saves round trips.
 */
#include "capture/x11_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "capture/parallel.hpp"
#include "lib/text.hpp"

namespace halvore::capture {

namespace {

// XCB hands out replies and errors as malloc'ed blocks that the caller must free. This owner frees
// them on each way out, including a thrown FacilityError; null stands for no reply.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

// Maps core protocol error codes to their usual X names. Other codes, such as those an extension
// is assigned at run time, are shown as numbers.
std::string error_name(uint8_t code) {
  switch (code) {
    case XCB_WINDOW: return "BadWindow";
    case XCB_MATCH: return "BadMatch";
    case XCB_DRAWABLE: return "BadDrawable";
    case XCB_ALLOC: return "BadAlloc";
    case XCB_VALUE: return "BadValue";
    case XCB_ACCESS: return "BadAccess";
    default: return "X error " + std::to_string(code);
  }
}

std::string connection_error(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection refused or lost";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR: return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    default: return "error " + std::to_string(code);
  }
}

// Owns one server connection and the screen chosen by the display name. The screen pointer leads
// into setup data that belongs to the connection, so it must not be used after this object is
// gone. Copying is disabled because two owners would disconnect twice.
class Connection {
 public:
  explicit Connection(const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : nullptr;
    if (name == nullptr) {
      const char* env = std::getenv("DISPLAY");
      // XCB reads DISPLAY itself when the name is null. Checking it first allows a clearer message
      // than a failed connect, above all in a Wayland session.
      if (env == nullptr || *env == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland != nullptr && *wayland != '\0') {
          throw FacilityError("windows cannot be listed in a Wayland session without X11 (DISPLAY is not set)");
        }
        throw FacilityError("no X11 display (DISPLAY is not set)");
      }
    }
    int screen_number = 0;
    c_ = xcb_connect(name, &screen_number);
    // xcb_connect returns an object even when it fails, so the error must be asked for and the
    // object still released. The destructor does not run for a constructor that throws, hence the
    // explicit disconnect here and below.
    if (const int error = xcb_connection_has_error(c_); error != 0) {
      xcb_disconnect(c_);
      c_ = nullptr;
      const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
      throw FacilityError(std::string("cannot connect to the X11 display ") + (shown ? shown : "") + " (" +
                          connection_error(error) + ")");
    }
    // XCB reports the screen as a number, so the list of roots is walked that many steps: display
    // :0.1 takes one step. If rem reaches 0, the server has fewer screens than that.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
      xcb_disconnect(c_);
      c_ = nullptr;
      throw FacilityError("the X11 display has no screen " + std::to_string(screen_number));
    }
    screen_ = it.data;
  }
  ~Connection() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  // Waits for a full round trip. The 0 lets the server create a name it does not know yet, so
  // XCB_ATOM_NONE here means that the request failed.
  xcb_atom_t atom(std::string_view name) const {
    auto reply = own(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// Latin-1 bytes equal the code points U+0000 to U+00FF, so a high byte becomes two UTF-8 bytes:
// 0xE9 gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char ch : bytes) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

// The view points into the reply, which must outlive it. A property that does not exist arrives
// with format 0 and gives an empty view, as does a null reply.
std::string_view property_bytes(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<size_t>(xcb_get_property_value_length(reply))};
}

// The property's type picks the decoding, not its content: UTF8_STRING is taken as UTF-8 with
// invalid parts replaced, and other types are read as Latin-1.
std::string decode_text(const xcb_get_property_reply_t* reply, xcb_atom_t utf8) {
  std::string_view bytes = property_bytes(reply);
  if (reply != nullptr && reply->type == utf8) return text::utf8_lossy(bytes);
  return latin1_to_utf8(bytes);
}

// WM_CLASS holds the instance and class names, each ended by NUL: the first
// part that is not empty.
std::string first_class_part(const xcb_get_property_reply_t* reply) {
  std::string_view bytes = property_bytes(reply);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    std::string_view part = bytes.substr(0, end);
    // For the bytes NUL, T, e, r, m, NUL the first part is empty, so one byte is dropped and the
    // next round returns Term.
    if (!part.empty()) return latin1_to_utf8(part);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return {};
}

// The value length is in bytes, hence the division by 4. A window without the property counts as
// not holding the atom, and a failed lookup of the wanted atom matches nothing.
bool holds_atom(const xcb_get_property_reply_t* reply, xcb_atom_t wanted) {
  if (reply == nullptr || reply->format != 32 || wanted == XCB_ATOM_NONE) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  const int n = xcb_get_property_value_length(reply) / 4;
  return std::find(atoms, atoms + n, wanted) != atoms + n;
}

// The byte layout of a 32-bit pixel of `visual`: where R, G and B sit.
struct PixelLayout {
  // Byte offsets from 0 to 3 within a pixel as it lies in memory, with the server's byte order
  // already taken into account.
  int r, g, b;
};

// Depth counts the significant bits, while bits_per_pixel is the storage size, so the size is
// looked up in the server's pixmap formats; depth 24 is commonly stored in 32 bits. Other sizes
// are refused because grab and to_rgba count on 4 bytes per pixel.
PixelLayout layout_of(const Connection& c, xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  uint8_t bits_per_pixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) bits_per_pixel = it.data->bits_per_pixel;
  }
  if (bits_per_pixel != 32) {
    throw FacilityError("unsupported pixel format (depth " + std::to_string(depth) + ", " +
                        std::to_string(bits_per_pixel) + " bits per pixel)");
  }
  const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto d = xcb_screen_allowed_depths_iterator(c.screen()); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != visual) continue;
      // A mask of 0xFF0000 has shift 16, so its byte sits at 16 / 8 = 2 when the server puts the
      // low byte first and at 3 - 2 = 1 when it puts the high byte first. Masks that are not one
      // whole byte, such as those of 10-bit channels, are refused.
      auto byte_of = [&](uint32_t mask) {
        const int shift = mask == 0xFF0000 ? 16 : mask == 0xFF00 ? 8 : mask == 0xFF ? 0 : -1;
        if (shift < 0) throw FacilityError("unsupported pixel format (colour masks)");
        return lsb ? shift / 8 : 3 - shift / 8;
      };
      return {byte_of(v.data->red_mask), byte_of(v.data->green_mask), byte_of(v.data->blue_mask)};
    }
  }
  throw FacilityError("unknown visual of the drawable");
}

// Needs width * height * 4 bytes at src, with no padding between rows. The output is sized before
// the threads start, and each band of 64 rows writes to its own range, so no lock is needed.
void to_rgba(const uint8_t* src, uint32_t width, uint32_t height, PixelLayout layout, RgbaImage& out) {
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  constexpr uint32_t ROWS = 64;
  parallel_for((height + ROWS - 1) / ROWS, [&](size_t piece) {
    const size_t first = piece * ROWS * static_cast<size_t>(width);
    const size_t last = std::min<size_t>(height, (piece + 1) * ROWS) * width;
    const uint8_t* in = src + first * 4;
    uint8_t* o = out.pixels.data() + first * 4;
    if (std::endian::native == std::endian::little && layout.r == 2 && layout.g == 1 && layout.b == 0) {
      // The usual little-endian 0x00RRGGBB words: swap R and B, set A. As
      // whole words the loop is vectorised.
      for (size_t i = first; i < last; ++i, in += 4, o += 4) {
        uint32_t w;
        std::memcpy(&w, in, 4);
        // For 0x00112233 the terms are 0x11, 0x2200, 0x330000 and the alpha, together 0xFF332211,
        // which lies in memory as 11 22 33 FF.
        w = ((w >> 16) & 0xFFu) | (w & 0xFF00u) | ((w & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(o, &w, 4);
      }
      return;
    }
    for (size_t i = first; i < last; ++i, in += 4, o += 4) {
      o[0] = in[layout.r];
      o[1] = in[layout.g];
      o[2] = in[layout.b];
      o[3] = 255;
    }
  });
}

// A shared-memory segment attached to the server, removed at scope end.
class SharedImage {
 public:
  // Reports failure through usable() instead of throwing, so that the caller can fall back to the
  // socket. Each early return leaves data_ null and attached_ false, which the destructor accepts.
  SharedImage(const Connection& c, size_t size) : c_(c), size_(size) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return;
    }
    data_ = static_cast<uint8_t*>(at);
    seg_ = xcb_generate_id(c.get());
    // The checked form waits for the server's verdict. A server that cannot reach this memory, for
    // example on another machine, reports its error here. The wait also puts the attach before the
    // removal mark below, since not every system lets a marked segment be attached.
    auto error = own(xcb_request_check(c.get(), xcb_shm_attach_checked(c.get(), seg_, id_, 0)));
    // Marked for removal now: it goes away with the last detach, even if
    // this process dies.
    shmctl(id_, IPC_RMID, nullptr);
    attached_ = error == nullptr;
  }
  ~SharedImage() {
    if (attached_) xcb_shm_detach(c_.get(), seg_);
    if (data_ != nullptr) shmdt(data_);
    // XCB buffers requests. Without the flush the server would stay attached, and the memory in
    // use, until something else is sent or the connection closes.
    if (attached_) xcb_flush(c_.get());
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  bool usable() const { return attached_; }
  size_t size() const { return size_; }
  uint32_t segment() const { return seg_; }
  const uint8_t* data() const { return data_; }

 private:
  const Connection& c_;
  size_t size_;
  int id_ = -1;
  uint8_t* data_ = nullptr;
  uint32_t seg_ = 0;
  bool attached_ = false;
};

// Presence of the extension does not prove that memory can be shared, as a remote server may offer
// it too; the attach in SharedImage settles that. The extension data belongs to XCB and must not
// be freed, hence no own() around it.
bool shm_available(const Connection& c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_shm_id);
  if (ext == nullptr || !ext->present) return false;
  auto version = own(xcb_shm_query_version_reply(c.get(), xcb_shm_query_version(c.get()), nullptr));
  return version != nullptr;
}

// A connection with the shared segment it reads pictures through.
struct Link {
  explicit Link(const std::optional<std::string>& display) : c(display), shm(shm_available(c)) {}
  // The order of the members matters. shm is initialised by a query over c, and destruction runs
  // in reverse, so the segment can still send its detach before c disconnects.
  Connection c;
  bool shm;
  std::unique_ptr<SharedImage> segment;

  // A segment of at least `size` bytes, or null when the server cannot
  // share memory with us.
  SharedImage* segment_for(size_t size) {
    if (!shm) return nullptr;
    // A larger segment is reused for smaller pictures: 1280x720 needs 3,686,400 bytes and fits in
    // one made for 1920x1080, which has 8,294,400.
    if (!segment || segment->size() < size) {
      // Released before the new one is made, so that both are not held at once.
      segment.reset();
      segment = std::make_unique<SharedImage>(c, size);
      if (!segment->usable()) {
        segment.reset();
        // Remembered for the life of the link, so later captures go straight to the socket instead
        // of repeating the failed attempt.
        shm = false;
      }
    }
    return segment.get();
  }
};

// Reads a rectangle whose x and y are relative to the drawable. The visual and depth must be the
// drawable's own, because the pixel layout is derived from them.
RgbaImage grab(Link& link, xcb_drawable_t drawable, int16_t x, int16_t y, uint32_t width, uint32_t height,
               xcb_visualid_t visual, uint8_t depth) {
  const Connection& c = link.c;
  // The protocol carries both sizes in 16 bits; without this check the casts below would turn
  // 65536 into 0.
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) {
    throw FacilityError("cannot capture an area of " + std::to_string(width) + "x" + std::to_string(height));
  }
  const PixelLayout layout = layout_of(c, visual, depth);
  const auto w = static_cast<uint16_t>(width);
  const auto h = static_cast<uint16_t>(height);
  RgbaImage image{width, height, {}};
  const size_t size = static_cast<size_t>(width) * height * 4;

  // On this path the reply carries no pixels. They are in the segment once the reply has arrived,
  // so the data must not be read before that. The mask ~0u asks for all colour planes.
  if (SharedImage* shared = link.segment_for(size)) {
    xcb_generic_error_t* raw_error = nullptr;
    auto reply = own(xcb_shm_get_image_reply(
        c.get(), xcb_shm_get_image(c.get(), drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shared->segment(), 0),
        &raw_error));
    auto error = own(raw_error);
    if (error) throw FacilityError(error_name(error->error_code) + " while reading the image");
    // Neither an error nor a reply means that the connection itself broke.
    if (!reply) throw FacilityError("the X11 connection failed while reading the image");
    to_rgba(shared->data(), width, height, layout, image);
    return image;
  }

  xcb_generic_error_t* raw_error = nullptr;
  auto reply = own(xcb_get_image_reply(
      c.get(), xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), &raw_error));
  auto error = own(raw_error);
  if (error) throw FacilityError(error_name(error->error_code) + " while reading the image");
  if (!reply) throw FacilityError("the X11 connection failed while reading the image");
  // The conversion reads size bytes without a check of its own, so a shorter reply has to stop
  // here.
  if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < size) {
    throw FacilityError("the X11 server sent a short image");
  }
  to_rgba(xcb_get_image_data(reply.get()), width, height, layout, image);
  return image;
}

}  // namespace

struct X11Facility::PictureLink {
  explicit PictureLink(const std::optional<std::string>& display) : link(display) {}
  Link link;
};

// Works in two passes: collect the window ids, then read the details of each. Details take four
// requests per window, and they are all sent before the first reply is read, so 50 windows do not
// cost 200 separate round trips.
std::vector<WindowInfo> X11Facility::list_windows() {
  Connection c(display_);
  xcb_connection_t* x = c.get();
  const xcb_atom_t client_list = c.atom("_NET_CLIENT_LIST");
  const xcb_atom_t wm_state = c.atom("_NET_WM_STATE");
  const xcb_atom_t hidden = c.atom("_NET_WM_STATE_HIDDEN");
  const xcb_atom_t utf8 = c.atom("UTF8_STRING");

  std::vector<xcb_window_t> ids;
  auto clients = own(
      xcb_get_property_reply(x, xcb_get_property(x, 0, c.root(), client_list, XCB_ATOM_WINDOW, 0, 1u << 20), nullptr));
  // A missing property has type None and format 0 and leads to the fallback below. A property that
  // exists but is empty does not: the result is then an empty list.
  if (clients && clients->type == XCB_ATOM_WINDOW && clients->format == 32) {
    const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
    ids.assign(v, v + xcb_get_property_value_length(clients.get()) / 4);
  } else {
    // No window manager: the root's children that are shown and can hold a
    // picture, bottom to top.
    auto tree = own(xcb_query_tree_reply(x, xcb_query_tree(x, c.root()), nullptr));
    if (!tree) throw FacilityError("cannot read the root window's children");
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(x, children[i]));
    for (int i = 0; i < n; ++i) {
      auto attrs = own(xcb_get_window_attributes_reply(x, cookies[i], nullptr));
      if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
        ids.push_back(children[i]);
      }
    }
  }

  struct Cookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t name, klass, state;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids) {
    // Property lengths are in units of 4 bytes, so 4096 admits 16 KiB of text. Names are requested
    // with any type because decode_text chooses by the type that arrives.
    cookies.push_back({xcb_get_geometry(x, id),
                       xcb_get_property(x, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                       xcb_get_property(x, 0, id, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                       xcb_get_property(x, 0, id, wm_state, XCB_ATOM_ATOM, 0, 1024)});
  }
  std::vector<WindowInfo> windows;
  windows.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    // The four replies are collected before the geometry is checked, so that none is left queued
    // for a window that has gone. A null property reply simply gives an empty text or false.
    auto geometry = own(xcb_get_geometry_reply(x, cookies[i].geometry, nullptr));
    auto name = own(xcb_get_property_reply(x, cookies[i].name, nullptr));
    auto klass = own(xcb_get_property_reply(x, cookies[i].klass, nullptr));
    auto state = own(xcb_get_property_reply(x, cookies[i].state, nullptr));
    if (!geometry) continue;  // gone since the list was read
    windows.push_back({ids[i], decode_text(name.get(), utf8), first_class_part(klass.get()), geometry->width,
                       geometry->height, holds_atom(state.get(), hidden)});
  }
  return windows;
}

// The result has exactly the size given in the listing, even when part of the window is off the
// screen. Position, visual and map state are asked for again, so a window that has moved since is
// still found.
RgbaImage X11Facility::capture_window(const WindowInfo& window) {
  return capture_with([&](PictureLink& link) {
    const Connection& c = link.link.c;
    xcb_connection_t* x = c.get();
    auto attrs_cookie = xcb_get_window_attributes(x, window.id);
    auto geometry_cookie = xcb_get_geometry(x, window.id);
    // Translating the window's own origin to the root gives its place on the screen, however
    // deeply it is nested in frames; the geometry's position is relative to the parent.
    auto place_cookie = xcb_translate_coordinates(x, window.id, c.root(), 0, 0);
    auto attrs = own(xcb_get_window_attributes_reply(x, attrs_cookie, nullptr));
    auto geometry = own(xcb_get_geometry_reply(x, geometry_cookie, nullptr));
    auto place = own(xcb_translate_coordinates_reply(x, place_cookie, nullptr));
    if (!attrs || !geometry || !place) {
      throw FacilityError("window " + std::to_string(window.id) + " no longer exists");
    }
    if (attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
      throw FacilityError("window " + std::to_string(window.id) + " is not shown");
    }
    // The server reads a window only while all of it is on the screen. A
    // window partly off the screen is read from the screen instead: the part
    // that shows, with black where the window is beyond the edge.
    const int64_t left = place->dst_x;
    const int64_t top = place->dst_y;
    const int64_t right = left + window.width;
    const int64_t bottom = top + window.height;
    const int64_t screen_w = c.screen()->width_in_pixels;
    const int64_t screen_h = c.screen()->height_in_pixels;
    if (left >= 0 && top >= 0 && right <= screen_w && bottom <= screen_h) {
      return grab(link.link, window.id, 0, 0, window.width, window.height, attrs->visual, geometry->depth);
    }
    // The visible part in screen coordinates. An 800x600 window at left -100, top 50 on a
    // 1920x1080 screen gives x from 0 to 700 and y from 50 to 650.
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min(right, screen_w);
    const int64_t y1 = std::min(bottom, screen_h);
    if (x0 >= x1 || y0 >= y1) throw FacilityError("window " + std::to_string(window.id) + " is off the screen");
    // The drawable is now the root, so its visual and depth are passed instead of the window's.
    // Other windows lying over this area appear in the picture.
    RgbaImage shown =
        grab(link.link, c.root(), static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<uint32_t>(x1 - x0),
             static_cast<uint32_t>(y1 - y0), c.screen()->root_visual, c.screen()->root_depth);
    RgbaImage image{window.width, window.height, {}};
    image.pixels.resize(static_cast<size_t>(window.width) * window.height * 4);
    // The resize filled the buffer with zeros, which would be transparent; setting each alpha byte
    // makes the uncovered part opaque black.
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    const size_t row_bytes = static_cast<size_t>(shown.width) * 4;
    for (uint32_t row = 0; row < shown.height; ++row) {
      // In the example above x0 - left is 100, so 700 pixels are copied to each row from column
      // 100 on. With a top of -20, y0 - top is 20 and the first 20 rows stay black.
      const size_t to = ((static_cast<size_t>(y0 - top) + row) * window.width + static_cast<size_t>(x0 - left)) * 4;
      std::memcpy(&image.pixels[to], &shown.pixels[row * row_bytes], row_bytes);
    }
    return image;
  });
}

std::vector<MonitorInfo> X11Facility::list_monitors() {
  Connection c(display_);
  xcb_connection_t* x = c.get();
  std::vector<MonitorInfo> monitors;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x, &xcb_randr_id);
  if (ext != nullptr && ext->present) {
    // GetMonitors exists from RandR 1.5 on, so an older server is sent to the fallback instead of
    // being asked something it does not know.
    auto version = own(xcb_randr_query_version_reply(x, xcb_randr_query_version(x, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      // The last argument limits the answer to active monitors.
      auto reply = own(xcb_randr_get_monitors_reply(x, xcb_randr_get_monitors(x, c.root(), 1), nullptr));
      if (!reply) throw FacilityError("cannot read the monitors from RandR");
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height, it.data->primary != 0});
      }
      return monitors;
    }
  }
  // Without RandR 1.5 the screen is the one monitor.
  monitors.push_back({0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels, false});
  return monitors;
}

RgbaImage X11Facility::capture_monitor(const MonitorInfo& monitor) {
  // A monitor is a region of the root window, so its position serves directly as the offset to
  // read from. The protocol's coordinates are signed 16-bit values, and an unchecked 40000 would
  // wrap to -25536.
  if (monitor.x < INT16_MIN || monitor.x > INT16_MAX || monitor.y < INT16_MIN || monitor.y > INT16_MAX) {
    throw FacilityError("monitor position out of range");
  }
  return capture_with([&](PictureLink& link) {
    const Connection& c = link.link.c;
    return grab(link.link, c.root(), static_cast<int16_t>(monitor.x), static_cast<int16_t>(monitor.y), monitor.width,
                monitor.height, c.screen()->root_visual, c.screen()->root_depth);
  });
}

X11Facility::X11Facility(std::optional<std::string> display) : display_(std::move(display)) {}
// Defined here, after PictureLink, because destroying a unique_ptr needs the complete type.
X11Facility::~X11Facility() = default;

// Takes the idle link if there is one without a connection error, and otherwise opens a new one.
// The lock is tried, not waited for: under contention a fresh connection is made instead. Moving
// the pointer out keeps two captures from sharing one segment.
std::unique_ptr<X11Facility::PictureLink> X11Facility::take_link() {
  {
    std::unique_lock lock(link_mutex_, std::try_to_lock);
    if (lock.owns_lock() && idle_link_ && xcb_connection_has_error(idle_link_->link.c.get()) == 0) {
      return std::move(idle_link_);
    }
  }
  return std::make_unique<PictureLink>(display_);
}

// At most one link is kept. When the slot is taken or the lock is busy, this link is destroyed on
// return, which closes its connection.
void X11Facility::keep_link(std::unique_ptr<PictureLink> link) {
  std::unique_lock lock(link_mutex_, std::try_to_lock);
  if (lock.owns_lock() && !idle_link_) idle_link_ = std::move(link);
}

// The mutex is not held while the capture runs, so captures on several threads can overlap, each
// on a link of its own.
RgbaImage X11Facility::capture_with(const std::function<RgbaImage(PictureLink&)>& capture) {
  std::unique_ptr<PictureLink> link = take_link();
  // A failed capture drops its link: whatever went wrong stays with it.
  RgbaImage image = capture(*link);
  keep_link(std::move(link));
  return image;
}

// One instance serves the whole process. It is built on the first call, which C++ guarantees to
// happen once even with several threads, and callers borrow it by reference.
CaptureFacility& system_facility() {
  static X11Facility facility;
  return facility;
}

}  // namespace halvore::capture
