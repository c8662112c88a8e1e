#include "shell/media_permissions.hpp"

#include "shell/origin.hpp"

namespace halvore::shell {

PermissionAnswer decide_permission(PermissionKind kind, MediaAsk ask, std::string_view page_uri) {
  if (!is_app_uri(page_uri)) return PermissionAnswer::Deny;
  switch (kind) {
    case PermissionKind::UserMedia:
      // The microphone alone: a request that also wants the camera or the
      // screen is refused whole.
      return ask.audio && !ask.video && !ask.display ? PermissionAnswer::Allow : PermissionAnswer::Deny;
    case PermissionKind::DeviceInfo: return PermissionAnswer::Allow;
    case PermissionKind::Other: break;
  }
  return PermissionAnswer::Deny;
}

}  // namespace halvore::shell
