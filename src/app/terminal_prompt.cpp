/*
 * Shows a pairing prompt on the terminal and turns typed lines into a decision. A detached thread
 * reads the input and posts each line to the main queue, where `answer` checks it against the
 * prompt in `shown_`, so that state needs no lock.
 */
#include "app/terminal_prompt.hpp"

#include <thread>

namespace quorell {

TerminalPrompt::TerminalPrompt(MainQueue& mainQueue, std::ostream& out,
                               std::function<void(uint64_t, bool)> decide)
    : mainQueue_(mainQueue),
      out_(out),
      decide_(std::move(decide)),
      self_(std::make_shared<TerminalPrompt*>(this)) {}

// Expires the weak pointers in lines already posted, which then do nothing.
TerminalPrompt::~TerminalPrompt() { self_.reset(); }

void TerminalPrompt::show(const std::optional<PairingHost::Prompt>& prompt) {
  if (!prompt) {
    if (shown_) out_ << "pairing: prompt closed" << std::endl;
    shown_.reset();
    return;
  }
  shown_ = prompt;
  accepted_ = false;
  out_ << "pairing: Подключить «" << prompt->deviceName << "»?\n"
       << "pairing: Код " << prompt->code << "\n"
       << "pairing: Подключайте, только если на устройстве такой же код. Подключить? [y/n]"
       << std::endl;
}

void TerminalPrompt::answer(const std::string& line) {
  // After a yes the prompt stays in `shown_` until `show` closes it, and `accepted_` keeps further
  // lines from deciding again.
  if (!shown_ || accepted_ || line.empty()) return;
  const char first = line[0];
  // The Cyrillic letters take two bytes in UTF-8, so they are matched as prefixes and not against
  // `first`.
  if (first == 'y' || first == 'Y' || line.rfind("д", 0) == 0 || line.rfind("Д", 0) == 0) {
    accepted_ = true;
    out_ << "pairing: Подтвердите код на устройстве." << std::endl;
    decide_(shown_->pairing, true);
  } else if (first == 'n' || first == 'N' || line.rfind("н", 0) == 0 || line.rfind("Н", 0) == 0) {
    // Copied out first, because the reset destroys the prompt that holds it.
    const uint64_t pairing = shown_->pairing;
    shown_.reset();
    decide_(pairing, false);
  }
}

void TerminalPrompt::readAnswers(std::istream& in) {
  std::weak_ptr<TerminalPrompt*> weak = self_;
  // The thread cannot be joined, so `in` and the queue have to outlive its reading.
  MainQueue& queue = mainQueue_;
  // The thread blocks on input for the life of the process; it only ever posts.
  std::thread([&in, &queue, weak] {
    std::string line;
    while (std::getline(in, line)) {
      queue.post([weak, line] {
        if (auto self = weak.lock()) (*self)->answer(line);
      });
    }
  }).detach();
}

}  // namespace quorell
