#include "platform/qt/qt_main_queue.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace quorell {
namespace {

// Whole milliseconds, never negative: Qt timers take an int count of them.
int milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2.0e9));
}

}  // namespace

// The handle side of a repeating timer. The QTimer lives on the GUI thread as a child of the
// queue's context; the handle may be cancelled or dropped from any thread, so it only clears a
// flag there and lets the GUI thread delete the timer.
class QtMainQueue::Timer final : public RepeatingTimer {
 public:
  Timer(QObject* context, double interval, Task task) : alive_(std::make_shared<std::atomic<bool>>(true)) {
    auto alive = alive_;
    QMetaObject::invokeMethod(
        context,
        [context, interval, task = std::move(task), alive]() mutable {
          if (!alive->load()) return;
          auto* timer = new QTimer(context);
          timer->setTimerType(Qt::PreciseTimer);
          timer->setInterval(std::max(1, milliseconds(interval)));
          QObject::connect(timer, &QTimer::timeout, timer, [timer, task = std::move(task), alive] {
            if (!alive->load()) {
              timer->stop();
              timer->deleteLater();
              return;
            }
            task();
          });
          timer->start();
        },
        Qt::QueuedConnection);
  }
  ~Timer() override { cancel(); }
  // The timer stops before its next firing; a firing already running finishes.
  void cancel() override { alive_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
  QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double seconds, Task task) {
  // The timer is made on the GUI thread; the wait counts from now, not from when it gets there.
  const auto due = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(milliseconds(seconds));
  QObject* context = context_.get();
  QMetaObject::invokeMethod(
      context,
      [context, due, task = std::move(task)]() mutable {
        // Rounded up: a task never runs before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max<int64_t>(0, left.count()), Qt::PreciseTimer, context,
                           std::move(task));
      },
      Qt::QueuedConnection);
}

std::unique_ptr<RepeatingTimer> QtMainQueue::repeat(double interval, Task task) {
  return std::make_unique<Timer>(context_.get(), interval, std::move(task));
}

}  // namespace quorell
