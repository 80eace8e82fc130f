#include "ui/pairing_prompt_model.hpp"

#include <algorithm>

namespace quorell {
namespace {

// The UTF-8 text's characters, each as its own bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) length = 1;  // a stray continuation byte stands alone
    length = std::min(length, text.size() - at);
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string join(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

}  // namespace

std::vector<std::string> PairingPromptModel::titleLines(
    const std::string& title, int room, const std::function<int(const std::string&)>& width) {
  const std::vector<std::string> chars = characters(title);
  const size_t count = chars.size();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < count) {
    while (at < count && chars[at] == " ") ++at;
    if (at == count) break;
    if (static_cast<int>(lines.size()) == kTitleLines - 1 && width(join(chars, at, count)) > room) {
      // The last line: as much of the rest as fits before "…»?".
      const std::string end = std::string("…") + kTitleEnd;
      const size_t named = count - characters(kTitleEnd).size();
      size_t cut = at;
      while (cut < named && width(join(chars, at, cut + 1) + end) <= room) ++cut;
      while (cut > at && chars[cut - 1] == " ") --cut;
      lines.push_back(join(chars, at, cut) + end);
      break;
    }
    size_t fits = at;    // the longest run from `at` that fits
    size_t atSpace = 0;  // the longest such run that ends before a space, or 0
    for (size_t end = at + 1; end <= count; ++end) {
      if (width(join(chars, at, end)) > room) break;
      fits = end;
      if (end == count || chars[end] == " ") atSpace = end;
    }
    // A word wider than a whole line is broken where the line is full rather than moved on.
    size_t wordStart = atSpace;
    while (wordStart < count && chars[wordStart] == " ") ++wordStart;
    size_t wordEnd = wordStart;
    while (wordEnd < count && chars[wordEnd] != " ") ++wordEnd;
    const bool breaksWord = atSpace <= at || width(join(chars, wordStart, wordEnd)) > room;
    const size_t next = fits == count ? count : breaksWord ? std::max(fits, at + 1) : atSpace;
    lines.push_back(join(chars, at, next));
    at = next;
  }
  return lines;
}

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
  // A second press finds State::waiting and returns, so a prompt is accepted once. The state
  // changes before decide_ runs, because show() may be called inside it.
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
