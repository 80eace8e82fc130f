// The pairing prompt of a receiver without a window: the device name and the code on the
// terminal, the answer (y/n) read from a line of input.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "model/app_model.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

class TerminalPrompt final : public PairingPresenter {
 public:
  // `decide` runs on the main queue with the answer and the pairing of the prompt it answers.
  TerminalPrompt(MainQueue& mainQueue, std::ostream& out,
                 std::function<void(uint64_t pairing, bool accept)> decide);
  ~TerminalPrompt() override;

  void show(const std::optional<PairingHost::Prompt>& prompt) override;

  // Reads answers from `in` on a thread of its own until the stream ends. An answer that arrives
  // while no prompt is shown is ignored; a closed stream decides nothing.
  void readAnswers(std::istream& in);
  // One line of input, as the reader thread hands it to the main queue (also for tests).
  void answer(const std::string& line);

 private:
  MainQueue& mainQueue_;
  std::ostream& out_;
  std::function<void(uint64_t, bool)> decide_;
  std::optional<PairingHost::Prompt> shown_;
  bool accepted_ = false;
  std::shared_ptr<TerminalPrompt*> self_;
};

}  // namespace quorell
