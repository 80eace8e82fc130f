#include "ui/windows_notice.hpp"

namespace quorell {
namespace {

constexpr const char* kUnseen = "Quorell не видит, какое приложение впереди: ";
constexpr const char* kConsequence =
    " Пока профиль не переключается сам — выбирайте его на часах или в панели.";
constexpr const char* kInstall =
    "командой «quorell gnome-extension install» и войдите в систему заново.";

std::string gnomeNotice(const std::optional<GnomeExtensionStatus>& extension) {
  const GnomeExtensionState state =
      extension ? extension->state : GnomeExtensionState::notAnswering;
  const std::string shell = !extension || extension->shellVersion.empty()
                                ? "GNOME Shell"
                                : "GNOME Shell " + extension->shellVersion;
  switch (state) {
    case GnomeExtensionState::notInstalled:
      return std::string(
                 "не установлено расширение GNOME Shell «quorell-focus@quorell.org». "
                 "Установите его ") +
             kInstall + kConsequence;
    case GnomeExtensionState::needsNewLogin:
      return "расширение GNOME Shell установлено, но " + shell +
             " увидит его только после нового входа в систему. Выйдите и войдите снова.";
    case GnomeExtensionState::disabled:
      return "расширение GNOME Shell выключено. Включите его командой "
             "«gnome-extensions enable quorell-focus@quorell.org».";
    case GnomeExtensionState::outOfDate:
      return "установленная версия расширения не подходит к " + shell + ". Установите подходящую " +
             kInstall + kConsequence;
    case GnomeExtensionState::failed:
      return shell + " не смог запустить расширение" +
             (extension->error.empty() ? std::string() : " (" + extension->error + ")") +
             ". Переустановите его " + kInstall + kConsequence;
    case GnomeExtensionState::shellSilent:
      return std::string("GNOME Shell не отвечает по D-Bus.") + kConsequence;
    case GnomeExtensionState::active:
    case GnomeExtensionState::notAnswering:
      break;
  }
  return "расширение GNOME Shell включено, но не отвечает. Проверьте его командой "
         "«gnome-extensions info quorell-focus@quorell.org»." +
         std::string(kConsequence);
}

}  // namespace

std::optional<std::string> hiddenWindowsNotice(
    const DesktopSession& session, bool seesWindows,
    const std::optional<GnomeExtensionStatus>& extension) {
  if (seesWindows) return std::nullopt;
  std::string text = kUnseen;
  if (session.kind == SessionKind::wayland && session.family == DesktopFamily::gnome) {
    return text + gnomeNotice(extension);
  }
  if (session.kind == SessionKind::wayland && session.family == DesktopFamily::plasma) {
    return text + "KWin не запустил скрипт Quorell." + kConsequence;
  }
  return text + "этот рабочий стол не показывает другим программам свои окна." + kConsequence;
}

}  // namespace quorell
