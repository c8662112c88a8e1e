// Where app views may go: they stay on the app's origin. A link the user
// follows to the web or to mail, and every window.open, goes to the system's
// opener instead. Responses (and so downloads) keep WebKit's own handling.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

}  // namespace

void Shell::open_external(const std::string& uri) {
  if (!starts_with_any(uri, {"http://", "https://", "mailto:", "tel:"})) return;
  if (impl_->external_link) impl_->external_link(uri);
}

gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // App windows never leave the app's origin. A link the user follows to the
  // web or to mail goes to the system's opener instead.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    running_shell().open_external(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open: outside addresses go to the opener; no second app window.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = webkit_uri_request_get_uri(request)) running_shell().open_external(uri);
  return nullptr;
}

}  // namespace halvore::shell
