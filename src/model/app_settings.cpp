/*
 * Keeps the program's own choices in observables and carries changes out to the stored defaults,
 * the login item and the agent's hooks. The constructor loads the current state; later failures go
 * to the shared problem board, each under its own source, so a success clears only its own
 * problem.
 */
#include "model/app_settings.hpp"

#include "agent/claude_hooks.hpp"

namespace quorell {

AppSettings::AppSettings(ModelEnvironment& env, ProblemBoard& problems)
    : env_(env), problems_(problems) {
  introDone.set(env_.defaults.boolean(kIntroDoneKey).value_or(false));
  opensAtLogin.set(env_.loginItem && env_.loginItem->isEnabled());
  // Hooks an earlier version installed send what the receiver no longer hears (or no token).
  ClaudeHooks::updateOutdated();
  // Read after the update above, so it shows the result.
  claudeHooksInstalled.set(ClaudeHooks::installedNow());
}

void AppSettings::markIntroDone() {
  env_.defaults.setBoolean(kIntroDoneKey, true);
  introDone.set(true);
}

void AppSettings::markIntroDoneUnlessAnswered() {
  // Tests for presence, not value: a stored false counts as an answer and is kept.
  if (!env_.defaults.has(kIntroDoneKey)) markIntroDone();
}

void AppSettings::setOpensAtLogin(bool opens) {
  opensAtLogin.set(opens);
  if (!env_.loginItem) {
    if (opens) {
      problems_.set(ProblemSource::loginItem,
                    std::string(kLoginItemProblem) + "запуск при входе здесь недоступен");
    }
    return;
  }
  if (env_.loginItem->isEnabled() == opens) return;
  const auto error = opens ? env_.loginItem->registerItem() : env_.loginItem->unregisterItem();
  if (error) {
    problems_.set(ProblemSource::loginItem, kLoginItemProblem + *error);
  } else {
    problems_.clear(ProblemSource::loginItem);
  }
}

void AppSettings::setClaudeHooks(bool install) {
  const auto outcome = ClaudeHooks::apply(install);
  // Shows what apply() reports, which may differ from what was asked.
  claudeHooksInstalled.set(outcome.installed);
  if (outcome.problem) {
    problems_.set(ProblemSource::agentHooks, *outcome.problem);
  } else {
    problems_.clear(ProblemSource::agentHooks);
  }
}

}  // namespace quorell
