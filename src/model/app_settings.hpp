// The choices that belong to the program rather than to reception: whether the onboarding is
// done, starting at login, and the coding agent's hooks.
#pragma once

#include "model/model_environment.hpp"
#include "model/problem_board.hpp"
#include "platform/observable.hpp"

namespace quorell {

class AppSettings {
 public:
  static constexpr const char* kIntroDoneKey = "introDone";
  static constexpr const char* kLoginItemProblem = "Не удалось изменить автозапуск: ";

  AppSettings(ModelEnvironment& env, ProblemBoard& problems);

  Observable<bool> introDone{false};
  // The program is registered to start at login; what the user last chose once they choose.
  Observable<bool> opensAtLogin{false};
  // Whether the coding agent's settings hold both of this program's hooks.
  Observable<bool> claudeHooksInstalled{false};

  // The onboarding is done: remembered, and shown.
  void markIntroDone();
  // Marks the onboarding as done unless it already has an answer (for users who set up before
  // the onboarding existed).
  void markIntroDoneUnlessAnswered();
  // Registers or unregisters the login item unless it already matches; a failure is a problem
  // and the choice stays as the user made it.
  void setOpensAtLogin(bool opens);
  // Installs or removes the coding agent's hooks, then shows the outcome.
  void setClaudeHooks(bool install);

 private:
  ModelEnvironment& env_;
  ProblemBoard& problems_;
};

}  // namespace quorell
