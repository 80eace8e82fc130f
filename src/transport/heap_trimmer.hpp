// Gives freed heap memory back to the system after a burst. Buffers that a flood of requests
// made grow are freed into the allocator's arenas, which keep the pages unless asked to return
// them: without this, a receiver keeps the memory of its worst flood for the rest of its run.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>

namespace quorell {

class HeapTrimmer {
 public:
  // Freed bytes below this are not worth a pass over the heap.
  static constexpr size_t kWorthTrimming = 1024 * 1024;

  explicit HeapTrimmer(asio::io_context& context);
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  // On the context's thread: `bytes` were just freed. Once enough add up, the heap is trimmed
  // a moment later, so a burst of closing connections costs one pass.
  void freed(size_t bytes);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Returns free heap pages to the system now (no-op where the allocator cannot).
void trimHeap();

}  // namespace quorell
