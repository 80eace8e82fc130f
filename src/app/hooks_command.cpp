/*
 * Carries out the single word after "hooks" and turns the result into an exit code. The argument
 * count is checked first; status only reads the settings, while install and remove share one call
 * to ClaudeHooks::apply. Results go to `out`, usage text and problems to `err`.
 */
#include "app/hooks_command.hpp"

#include <ostream>

#include "agent/claude_hooks.hpp"

namespace quorell {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Использование: quorell hooks install|remove|status\n"
    "  install  добавить хуки Quorell в ~/.claude/settings.json (запросы Claude Code на часах)\n"
    "  remove   убрать хуки Quorell из ~/.claude/settings.json\n"
    "  status   показать, установлены ли хуки\n";

void printState(std::ostream& out, bool installed) {
  out << (installed ? "Хуки Claude Code установлены в ~/.claude/settings.json.\n"
                    : "Хуки Claude Code не установлены.\n");
}

}  // namespace

int runHooksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& action = args[0];
  if (action == "status") {
    auto read = ClaudeHooks::readSettings();
    if (auto* failure = std::get_if<ClaudeHooks::Failure>(&read)) {
      err << ClaudeHooks::description(*failure) << "\n";
      return kExitFailure;
    }
    printState(out, ClaudeHooks::isInstalled(std::get<ClaudeHooks::Settings>(read)));
    return kExitOk;
  }
  // Checked before apply, which takes only a bool: without this a mistyped word such as "instal"
  // would compare unequal to "install" and be carried out as a removal.
  if (action != "install" && action != "remove") {
    err << "Неизвестное действие: " << action << "\n" << kUsage;
    return kExitUsage;
  }
  const ClaudeHooks::Outcome outcome = ClaudeHooks::apply(action == "install");
  if (outcome.problem) {
    err << *outcome.problem << "\n";
    return kExitFailure;
  }
  printState(out, outcome.installed);
  return kExitOk;
}

}  // namespace quorell
