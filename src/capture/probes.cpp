/*
 * Answers whether a screenshot can be taken and gathers a diagnostic record around that answer.
 * The record takes its capture flag from one real trial capture, then has the windows listed and
 * ranked and turns the best of them into text lines, quoting names and titles so that control
 * characters cannot break a line. Standard exceptions from the facility become a false flag or
 * zero counts, so a failing display still yields a record.
 */
#include "capture/probes.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "capture/best_window.hpp"
#include "lib/text.hpp"

namespace halvore::capture {

namespace {

// Judges by Unicode general category, so a character that is invisible, unassigned or would merge
// with its neighbour shows up as a number. Of the space separators just the plain space passes;
// U+00A0 is escaped.
bool escaped_as_code_point(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK: return true;
    case G_UNICODE_SPACE_SEPARATOR: return c != ' ';
    default: return false;
  }
}

}  // namespace

bool probe_screen_capture_access(CaptureFacility& facility) {
  try {
    const std::vector<MonitorInfo> monitors = facility.list_monitors();
    if (monitors.empty()) return false;
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
    facility.capture_monitor(primary != monitors.end() ? *primary : monitors.front());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

ScreenCaptureDebugInfo get_screen_capture_debug_info(CaptureFacility& facility, std::string executable) {
  ScreenCaptureDebugInfo info;
  info.executable_path = std::move(executable);
  info.monitor_capture_ok = probe_screen_capture_access(facility);
  try {
    std::vector<WindowInfo> windows = facility.list_windows();
    info.window_count = windows.size();
    const std::vector<WindowInfo> ranked = rank_windows(std::move(windows));
    info.capturable_window_count = ranked.size();
    for (size_t i = 0; i < ranked.size() && i < TOP_WINDOW_LINES; ++i)
      info.top_windows.push_back(window_line(ranked[i]));
  } catch (const std::exception&) {
    // The counts may already be set when a later step throws, so the three window fields are
    // emptied together; the capture flag keeps its value.
    info.window_count = 0;
    info.capturable_window_count = 0;
    info.top_windows.clear();
  }
  return info;
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "unknown";
    // readlink cuts silently at the buffer size, so a result that fills the buffer may be
    // truncated and is retried with twice the room, up to 1 MiB.
    if (static_cast<size_t>(n) < buffer.size()) return text::utf8_lossy(std::string_view(buffer.data(), n));
    if (buffer.size() >= (1u << 20)) return "unknown";
    buffer.resize(buffer.size() * 2);
  }
}

std::string debug_quote(std::string_view utf8) {
  // The walk below steps by lead bytes, so invalid UTF-8 has to be replaced first.
  const std::string valid = text::utf8_lossy(utf8);
  std::string out = "\"";
  for (const char* p = valid.data(); p < valid.data() + valid.size();) {
    const char* next = g_utf8_next_char(p);
    const gunichar c = g_utf8_get_char(p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (escaped_as_code_point(c)) {
          char code[16];
          std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c));
          out += code;
        } else {
          out.append(p, next);
        }
    }
    p = next;
  }
  out += '"';
  return out;
}

std::string window_line(const WindowInfo& window) {
  return "id=" + std::to_string(window.id) + " app=" + debug_quote(window.app_name) +
         " title=" + debug_quote(window.title) + " " + std::to_string(window.width) + "x" +
         std::to_string(window.height);
}

}  // namespace halvore::capture
