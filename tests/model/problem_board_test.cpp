#include "model/problem_board.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorell {
namespace {

struct BoardStep {
  enum Kind { set, clear, clearAll } kind;
  ProblemSource source = ProblemSource::reception;
  std::string text;
  std::optional<std::string> shown;  // the line after this step
};

TEST(ProblemBoard, ShowsTheNewestStandingProblemAndEachOwnerClearsOnlyItsOwn) {
  using S = ProblemSource;
  const std::vector<BoardStep> steps = {
      {BoardStep::set, S::microphoneMissing, "нет микрофона", "нет микрофона"},
      {BoardStep::set, S::outputDevice, "звук ушёл", "звук ушёл"},
      // Another owner clearing leaves both standing.
      {BoardStep::clear, S::capture, "", "звук ушёл"},
      // The output's problem goes: the older one still holds and shows again.
      {BoardStep::clear, S::outputDevice, "", "нет микрофона"},
      {BoardStep::set, S::loginItem, "автозапуск", "автозапуск"},
      // An owner saying something new replaces its own entry and comes to the front.
      {BoardStep::set, S::microphoneMissing, "всё ещё нет", "всё ещё нет"},
      {BoardStep::clear, S::microphoneMissing, "", "автозапуск"},
      {BoardStep::clearAll, S::reception, "", std::nullopt},
      {BoardStep::clear, S::reception, "", std::nullopt},
  };
  ProblemBoard board;
  std::vector<std::optional<std::string>> heard;
  board.shown.observe([&](const std::optional<std::string>& line) { heard.push_back(line); });
  for (size_t i = 0; i < steps.size(); ++i) {
    const BoardStep& step = steps[i];
    if (step.kind == BoardStep::set) board.set(step.source, step.text);
    if (step.kind == BoardStep::clear) board.clear(step.source);
    if (step.kind == BoardStep::clearAll) board.clearAll();
    EXPECT_EQ(board.shown.get(), step.shown) << "step " << i;
  }
  EXPECT_EQ(board.of(ProblemSource::loginItem), std::nullopt);
  // Steps that leave the line as it was notify no one.
  EXPECT_EQ(heard.size(), 7u);
}

}  // namespace
}  // namespace quorell
