// Names and object paths of the desktop portal's remote-desktop session.
#pragma once

#include <cstdint>
#include <string>

namespace quorell {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kPortalRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kPortalSessionInterface = "org.freedesktop.portal.Session";

// The setting that keeps the portal's restore token: with it the next session starts without
// the dialog.
inline constexpr const char* kRemoteDesktopRestoreTokenKey = "remoteDesktopRestoreToken";

// The device types of the remote-desktop interface.
inline constexpr uint32_t kPortalKeyboard = 1;
inline constexpr uint32_t kPortalPointer = 2;

// Where the portal answers a request made with `handleToken` by the connection whose unique
// name is `uniqueName` (":1.42" answers under ".../request/1_42/<token>").
std::string portalRequestPath(const std::string& uniqueName, const std::string& handleToken);

// Whether `path` is an object path the portal may hand out for a session: under its own
// session folder and made of path characters only, so it can go into a match rule unquoted.
bool isPortalSessionPath(const std::string& path);

}  // namespace quorell
