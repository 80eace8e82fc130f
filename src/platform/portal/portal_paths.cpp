/*
 * Derives the object path on which a portal request is answered, and checks a session path
 * received from outside before it is used; both functions work on their arguments alone.
 */
#include "platform/portal/portal_paths.hpp"

#include <algorithm>

namespace quorell {
namespace {

bool isPathElementCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string portalRequestPath(const std::string& uniqueName, const std::string& handleToken) {
  std::string sender = uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName;
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalObjectPath) + "/request/" + sender + "/" + handleToken;
}

bool isPortalSessionPath(const std::string& path) {
  const std::string folder = std::string(kPortalObjectPath) + "/session/";
  if (!path.starts_with(folder) || path.size() == folder.size() || path.back() == '/') return false;
  for (size_t i = folder.size(); i < path.size(); ++i) {
    if (path[i] == '/') {
      // At the first index path[i - 1] is the folder's own closing slash, so "a//b" and an empty
      // first element are both refused.
      if (path[i - 1] == '/') return false;
    } else if (!isPathElementCharacter(path[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace quorell
