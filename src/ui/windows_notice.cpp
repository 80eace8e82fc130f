/*
 * Composes the notice from a fixed opening, a reason chosen by session kind and desktop family,
 * and usually a closing line about the profile; when the windows are seen it returns before any
 * text is built.
 */
#include "ui/windows_notice.hpp"

namespace quorell {
namespace {

constexpr const char* kUnseen = "Quorell не видит, какое приложение впереди: ";
constexpr const char* kConsequence =
    " Пока профиль не переключается сам — выбирайте его на часах или в панели.";

}  // namespace

std::optional<std::string> hiddenWindowsNotice(const DesktopSession& session, bool seesWindows,
                                               ShellExtension extension) {
  if (seesWindows) return std::nullopt;
  std::string text = kUnseen;
  if (session.kind == SessionKind::wayland && session.family == DesktopFamily::gnome) {
    if (extension == ShellExtension::installedNotEnabled) {
      return text + "расширение GNOME Shell выключено. Включите его командой "
                    "«gnome-extensions enable quorell-focus@quorell.org».";
    }
    // Reached for missing and notNeeded alike, since the test above singles out
    // installedNotEnabled.
    return text + "не установлено расширение GNOME Shell «quorell-focus@quorell.org»." +
           kConsequence;
  }
  if (session.kind == SessionKind::wayland && session.family == DesktopFamily::plasma) {
    return text + "KWin не запустил скрипт Quorell." + kConsequence;
  }
  // Takes whatever is left, including GNOME and Plasma in sessions that are not Wayland.
  return text + "этот рабочий стол не показывает другим программам свои окна." + kConsequence;
}

}  // namespace quorell
