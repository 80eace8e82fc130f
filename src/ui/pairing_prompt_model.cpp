#include "ui/pairing_prompt_model.hpp"

namespace quorell {

PairingPromptModel::PairingPromptModel(std::function<void(uint64_t, bool)> decide)
    : decide_(std::move(decide)) {}

bool PairingPromptModel::show(const std::optional<PairingHost::Prompt>& prompt) {
  if (!prompt) {
    state_ = State::hidden;
    return false;
  }
  prompt_ = *prompt;
  state_ = State::asking;
  return true;
}

void PairingPromptModel::accept() {
  if (state_ != State::asking) return;
  state_ = State::waiting;
  if (decide_) decide_(prompt_.pairing, true);
}

void PairingPromptModel::refuse() {
  if (state_ == State::hidden) return;
  // Hidden before the answer goes out: the pairing host's own "hide" may arrive inside it.
  state_ = State::hidden;
  if (decide_) decide_(prompt_.pairing, false);
}

PairingPromptView PairingPromptModel::view() const {
  PairingPromptView view;
  view.title = kTitlePrefix + prompt_.deviceName + "»?";
  view.code = prompt_.code;
  view.codeAccessibleName = "Код " + prompt_.code;
  const bool waiting = state_ == State::waiting;
  view.hint = waiting ? kWaitingHint : kAskingHint;
  view.acceptEnabled = !waiting;
  return view;
}

PromptNotice PairingPromptModel::notice() const {
  const PairingPromptView asking = view();
  return {asking.title, asking.codeAccessibleName + ". " + kAskingHint};
}

}  // namespace quorell
