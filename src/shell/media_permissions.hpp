// Which of a page's permission requests the shell grants. App pages may
// record the microphone (the candidate's own speech in interview mode) and
// learn the names of the inputs, to match the one chosen in the settings;
// nothing else is granted, and nothing at all to a page of another origin.
// Plain C++; the WebKit side is webkit_permissions.cpp.
#pragma once

#include <string_view>

namespace halvore::shell {

enum class PermissionKind {
  // getUserMedia: what it asks for is in `MediaAsk`.
  UserMedia,
  // The names of the capture devices (enumerateDevices).
  DeviceInfo,
  // Everything else (location, notifications, clipboard, pointer lock…).
  Other,
};

struct MediaAsk {
  bool audio = false;
  bool video = false;
  bool display = false;
};

enum class PermissionAnswer { Allow, Deny };

// The answer to a request of the page at `page_uri`.
PermissionAnswer decide_permission(PermissionKind kind, MediaAsk ask, std::string_view page_uri);

}  // namespace halvore::shell
