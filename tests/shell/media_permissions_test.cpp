#include "shell/media_permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvore::shell {
namespace {

TEST(MediaPermissions, OnlyOurPagesMayRecordTheMicrophoneAlone) {
  struct Case {
    PermissionKind kind;
    MediaAsk ask;
    std::string page;
    PermissionAnswer answer;
  };
  constexpr auto allow = PermissionAnswer::Allow;
  constexpr auto deny = PermissionAnswer::Deny;
  const MediaAsk mic{.audio = true};
  const std::vector<Case> cases = {
      {PermissionKind::UserMedia, mic, "halvore://localhost/", allow},
      {PermissionKind::UserMedia, mic, "halvore://localhost/settings?x=1", allow},
      {PermissionKind::DeviceInfo, {}, "halvore://localhost/", allow},
      // The camera, the screen, or either with the microphone.
      {PermissionKind::UserMedia, {.video = true}, "halvore://localhost/", deny},
      {PermissionKind::UserMedia, {.audio = true, .video = true}, "halvore://localhost/", deny},
      {PermissionKind::UserMedia, {.audio = true, .display = true}, "halvore://localhost/", deny},
      {PermissionKind::UserMedia, {}, "halvore://localhost/", deny},
      {PermissionKind::Other, {}, "halvore://localhost/", deny},
      // Pages of any other origin get nothing.
      {PermissionKind::UserMedia, mic, "https://example.com/", deny},
      {PermissionKind::UserMedia, mic, "halvore://localhost.evil.com/", deny},
      {PermissionKind::UserMedia, mic, "about:blank", deny},
      {PermissionKind::UserMedia, mic, "", deny},
      {PermissionKind::DeviceInfo, {}, "https://example.com/", deny},
  };
  for (const auto& c : cases) {
    // The cases carry no names, so the failure message prints the whole row to tell which one went
    // wrong.
    EXPECT_EQ(decide_permission(c.kind, c.ask, c.page), c.answer)
        << "kind " << static_cast<int>(c.kind) << " audio " << c.ask.audio << " video " << c.ask.video << " display "
        << c.ask.display << " page " << c.page;
  }
}

}  // namespace
}  // namespace halvore::shell
