// A value the user interface (or the headless printer) watches; observers hear every change.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace quorell {

template <typename T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  // Writes and notifies only when the value differs.
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    notify();
  }
  // Writes and notifies every time (values refreshed on every tick).
  void refresh(T value) {
    value_ = std::move(value);
    notify();
  }
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  void notify() {
    for (const auto& observer : observers_) observer(value_);
  }
  T value_;
  std::vector<Observer> observers_;
};

}  // namespace quorell
