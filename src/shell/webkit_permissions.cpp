// The web views' media settings and their permission requests: app pages
// record the microphone with the webview's own capture and recorder, and the
// shell answers every permission request itself (media_permissions.hpp), so
// WebKit never falls back to its default answer.
#include <string>

#include "app_log/log.hpp"
#include "shell/media_permissions.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void enable_media_capture(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  set_feature(settings, "MediaRecorder", true);
  // WebKit otherwise holds getUserMedia back until the page has the keyboard
  // focus: the overlay records the candidate while another application
  // (the call) has it, and a hidden overlay never gets it at all.
  set_feature(settings, "GetUserMediaRequiresFocus", false);
}

gboolean on_permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  PermissionKind kind = PermissionKind::Other;
  MediaAsk ask;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    kind = PermissionKind::UserMedia;
    ask.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    ask.video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    ask.display = webkit_user_media_permission_is_for_display_device(media) != FALSE;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    kind = PermissionKind::DeviceInfo;
  }
  const char* raw = webkit_web_view_get_uri(view);
  std::string page = raw != nullptr ? raw : "";
  PermissionAnswer answer = decide_permission(kind, ask, page);
  if (answer == PermissionAnswer::Allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  if (answer == PermissionAnswer::Deny) {
    app_log::stderr_line(std::string("Refused a page's permission request (") + G_OBJECT_TYPE_NAME(request) + ")");
  }
  return TRUE;
}

}  // namespace halvore::shell
