// A pairing presenter that records every prompt the model shows or hides.
#pragma once

#include <optional>
#include <vector>

#include "model/app_model.hpp"

namespace quorell {

class RecordingPresenter : public PairingPresenter {
 public:
  void show(const std::optional<PairingHost::Prompt>& prompt) override { shown.push_back(prompt); }
  // The pairing of the prompt shown last (0, which no pairing has, when none is shown).
  uint64_t lastPairing() const { return !shown.empty() && shown.back() ? shown.back()->pairing : 0; }

  std::vector<std::optional<PairingHost::Prompt>> shown;
};

}  // namespace quorell
