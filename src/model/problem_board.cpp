/*
 * Keeps at most one entry per source in order of last report and republishes the newest after each
 * change, so the shown line follows the list.
 */
#include "model/problem_board.hpp"

#include <algorithm>

namespace quorell {

void ProblemBoard::set(ProblemSource source, std::string text) {
  // Erasing first moves a source that reports again to the end, so its new text is the one shown.
  std::erase_if(standing_, [source](const auto& entry) { return entry.first == source; });
  standing_.emplace_back(source, std::move(text));
  publish();
}

void ProblemBoard::clear(ProblemSource source) {
  std::erase_if(standing_, [source](const auto& entry) { return entry.first == source; });
  publish();
}

void ProblemBoard::clearAll() {
  standing_.clear();
  publish();
}

std::optional<std::string> ProblemBoard::of(ProblemSource source) const {
  for (const auto& [owner, text] : standing_) {
    if (owner == source) return text;
  }
  return std::nullopt;
}

void ProblemBoard::publish() {
  shown.set(standing_.empty() ? std::nullopt : std::optional<std::string>(standing_.back().second));
}

}  // namespace quorell
