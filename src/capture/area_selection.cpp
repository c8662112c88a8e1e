/*
 * Runs an area selection from freezing the monitors to delivering the chosen rectangle as encoded
 * text. Starting a selection stores one picture per monitor in the shared `CaptureState` and then
 * opens an overlay window over each; the index in an overlay's label is also the key of its
 * picture. A selection looks its picture up by that index, crops and encodes it, and ends the
 * session; closing drops everything without a result. `images_mutex` guards the pictures, while
 * the active flag is atomic and tells the next start whether to close an open selection first.
 */
#include "capture/area_selection.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/encode.hpp"
#include "lib/stderr.hpp"

namespace halvore::capture {

namespace {

// Waited after each overlay is built and before it is shown, and once more before the last focus
// request.
constexpr auto SETTLE = std::chrono::milliseconds(100);

// Window requests and the start and close events are best effort: a failure
// leaves nothing to undo.
template <class F>
void ignoring_failure(F&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string overlay_label(size_t monitor_index) {
  return std::string(OVERLAY_LABEL_PREFIX) + std::to_string(monitor_index);
}

// The origin is clamped first, to at most the last pixel, so the subtractions for the size cannot
// wrap. In an image 100 wide, x = 150 with width 20 becomes x = 99 with width 1. A zero side of
// the image gives a zero side of the result.
CropRect clamp_selection(const SelectionCoords& c, uint32_t image_width, uint32_t image_height) {
  CropRect r;
  r.x = image_width == 0 ? 0 : std::min(c.x, image_width - 1);
  r.y = image_height == 0 ? 0 : std::min(c.y, image_height - 1);
  r.width = std::min(c.width, image_width - r.x);
  r.height = std::min(c.height, image_height - r.y);
  return r;
}

// Copies row by row and checks no bounds, so `rect` must already lie inside the image, as
// `clamp_selection` ensures. Offsets are widened to size_t before multiplying. With an image 10
// wide and a rectangle at (2, 3), the first row starts at byte (3 * 10 + 2) * 4 = 128.
RgbaImage crop(const RgbaImage& image, const CropRect& rect) {
  RgbaImage out{rect.width, rect.height, std::vector<uint8_t>(static_cast<size_t>(rect.width) * rect.height * 4)};
  const size_t row_bytes = static_cast<size_t>(rect.width) * 4;
  for (uint32_t row = 0; row < rect.height; ++row) {
    const size_t from = ((static_cast<size_t>(rect.y) + row) * image.width + rect.x) * 4;
    std::memcpy(out.pixels.data() + row * row_bytes, image.pixels.data() + from, row_bytes);
  }
  return out;
}

// A layout entry 3840 x 2160 at x = 3840 with scale 2 gives a 1920 x 1080 overlay at x = 1920. The
// two lists are matched by position alone, so they must name the monitors in the same order.
OverlayGeometry overlay_geometry(size_t index, const MonitorInfo& captured, const std::vector<LayoutMonitor>& layout) {
  if (index < layout.size()) {
    const LayoutMonitor& m = layout[index];
    const double s = m.scale_factor;
    return {m.x / s, m.y / s, m.width / s, m.height / s};
  }
  return {static_cast<double>(captured.x), static_cast<double>(captured.y), static_cast<double>(captured.width),
          static_cast<double>(captured.height)};
}

// Monitors and layout are both read before any state changes, so a failure in either leaves an
// already open selection as it was.
void start_screen_capture(CaptureFacility& facility, CaptureState& state, OverlayHost& host) {
  std::vector<MonitorInfo> monitors;
  try {
    monitors = facility.list_monitors();
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to get monitors: ") + e.what());
  }
  if (monitors.empty()) throw CommandError("No monitors found");
  std::vector<LayoutMonitor> layout;
  try {
    layout = host.monitor_layout();
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to get monitor layout: ") + e.what());
  }
  if (layout.size() != monitors.size()) {
    stderr_line("Monitor count mismatch between capture (" + std::to_string(monitors.size()) + ") and layout (" +
                std::to_string(layout.size()) + "); falling back to capture dimensions");
  }

  // This has to come before the captures, or the old overlays would be in the new pictures. It
  // also clears the flag, so the flag is set only afterwards.
  if (state.selection_active.load()) close_overlay_window(state, host);
  state.selection_active.store(true);

  // Every monitor is frozen before any new selection window exists, so none
  // of them shows up in the pictures.
  std::map<size_t, RgbaImage> frozen;
  for (size_t i = 0; i < monitors.size(); ++i) {
    try {
      frozen.emplace(i, facility.capture_monitor(monitors[i]));
    } catch (const std::exception& e) {
      // The pictures taken so far exist only in `frozen` and go with the exception; the shared map
      // receives a full set or nothing.
      state.selection_active.store(false);
      throw CommandError("Failed to capture monitor " + std::to_string(i) + ": " + e.what());
    }
  }
  {
    // The pictures are in place before the first overlay is built, so a selection sent from any of
    // the new windows finds its own.
    std::lock_guard lock(state.images_mutex);
    state.images.swap(frozen);
  }
  frozen.clear();  // the previous selection's pictures, outside the lock

  // Done even when no selection was active: labels repeat from one selection to the next, and
  // building fails on a label still in use.
  host.destroy_overlays();
  const bool stealth = host.stealth_enabled();
  for (size_t i = 0; i < monitors.size(); ++i) {
    OverlaySpec spec{overlay_label(i), overlay_geometry(i, monitors[i], layout), stealth};
    try {
      host.build_overlay(spec);
    } catch (const std::exception& e) {
      state.selection_active.store(false);
      throw CommandError("Failed to create overlay window " + std::to_string(i) + ": " + e.what());
    }
    host.pause(SETTLE);
    // Each request is wrapped on its own, so that one failing does not skip the next.
    ignoring_failure([&] { host.show(spec.label); });
    ignoring_failure([&] { host.set_always_on_top(spec.label); });
    if (monitors[i].primary) ignoring_failure([&] { host.focus(spec.label); });
  }
  host.pause(SETTLE);
  // Overlays shown after the primary monitor's may have taken the focus, so it is requested again
  // once all are up.
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
  if (primary != monitors.end()) {
    ignoring_failure([&] { host.focus(overlay_label(static_cast<size_t>(primary - monitors.begin()))); });
  }
  ignoring_failure([&] { host.emit("capture-selection-started", json::Value(nullptr)); });
}

std::string capture_selected_area(CaptureState& state, OverlayHost& host, const SelectionCoords& coords,
                                  uint64_t monitor_index) {
  std::string encoded;
  {
    // Held through the crop and the encoding, because `image` refers into the map; a start or
    // close on another thread waits here before it can replace the pictures.
    std::unique_lock lock(state.images_mutex);
    auto it = state.images.find(static_cast<size_t>(monitor_index));
    if (it == state.images.end()) {
      state.selection_active.store(false);
      throw CommandError("No captured image found for monitor " + std::to_string(monitor_index));
    }
    // The picture stays until a selection succeeds, so the user can try
    // again on the same window after a refused one.
    if (coords.width == 0 || coords.height == 0) throw CommandError("Invalid selection dimensions");
    const RgbaImage& image = it->second;
    RgbaImage block = crop(image, clamp_selection(coords, image.width, image.height));
    encoded = encode_rgba_to_base64(block.view());
    // Drops the pictures of all monitors, not just the chosen one. It is reached only after
    // encoding succeeded, so a failed encoding keeps them for another try.
    state.images.clear();
  }
  host.destroy_overlays();
  try {
    host.emit("captured-selection", json::Value(encoded));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to emit captured-selection event: ") + e.what());
  }
  state.selection_active.store(false);
  return encoded;
}

void close_overlay_window(CaptureState& state, OverlayHost& host) {
  host.destroy_overlays();
  {
    // The map is swapped out under the lock and freed at the end of the outer block, when the lock
    // is already released.
    std::map<size_t, RgbaImage> dropped;
    {
      std::lock_guard lock(state.images_mutex);
      dropped.swap(state.images);
    }
  }
  state.selection_active.store(false);
  ignoring_failure([&] { host.emit("capture-closed", json::Value(nullptr)); });
}

namespace {

using HostLookup = std::function<OverlayHost*(const CallContext&)>;

OverlayHost& need_host(const HostLookup& host, const CallContext& context) {
  OverlayHost* h = host(context);
  if (h == nullptr) throw CommandError("Windows are not available");
  return *h;
}

// Both hold a runtime worker for their whole run: the captures, the pauses
// between windows, the crop and the encoding.
asio::awaitable<json::Value> start_task(CallContext context, CaptureFacility* facility, CaptureState* state,
                                        HostLookup host) {
  start_screen_capture(*facility, *state, need_host(host, context));
  co_return json::Value(nullptr);
}

// Context, arguments and lookup are taken by value, so they live in the coroutine's frame and not
// in the handler call that created it.
asio::awaitable<json::Value> select_task(CallContext context, SelectionArgs args, CaptureState* state,
                                         HostLookup host) {
  co_return json::Value(capture_selected_area(*state, need_host(host, context), args.coords, args.monitorIndex));
}

}  // namespace

// The handlers keep plain pointers to `facility` and `state`, so both must outlive the table.
// `host` is asked anew on each call.
void register_area_selection_commands(CommandTable& table, CaptureFacility& facility, CaptureState& state,
                                      std::function<OverlayHost*(const CallContext&)> host) {
  CaptureFacility* f = &facility;
  CaptureState* s = &state;
  table.add_async("start_screen_capture",
                  [f, s, host](CallContext context) { return start_task(std::move(context), f, s, host); });
  table.add_async<SelectionArgs>("capture_selected_area", [s, host](CallContext context, SelectionArgs args) {
    return select_task(std::move(context), std::move(args), s, host);
  });
  table.add_sync("close_overlay_window", [s, host](CallContext& context) -> json::Value {
    if (OverlayHost* h = host(context)) {
      close_overlay_window(*s, *h);
    } else {
      // With no window side there are no overlays to destroy and nowhere to send the event, so
      // closing still succeeds and just resets the state.
      std::lock_guard lock(s->images_mutex);
      s->images.clear();
      s->selection_active.store(false);
    }
    return json::Value(nullptr);
  });
}

}  // namespace halvore::capture
