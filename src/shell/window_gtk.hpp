// The GTK side of a window, for the shell's own files only: nothing outside
// src/shell includes this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window.hpp"

namespace halvore::shell {

struct Window::Native {
  GtkWindow* window;
  WebKitWebView* view;
};

inline GtkWindow* native_window(const Window& window) { return window.native().window; }
inline WebKitWebView* native_view(const Window& window) { return window.native().view; }

}  // namespace halvore::shell
