// A list's rows from a runtime queue: row n is the queue's record n in its
// current order, column fields are the queue's fields (1-based in the queue,
// 0-based here as ListSource counts them).
//
// The queue stays the caller's and must outlive the list. Read on the
// window's owning thread with the runtime lock held, like the queue itself.
#pragma once

#include "runtime/queue.h"
#include "ui/window.h"

namespace sums::ui {

class QueueListSource : public ListSource {
 public:
  explicit QueueListSource(const Queue* queue) : queue_(queue) {}
  int Rows() const override;
  std::string Cell(int row, int field) const override;

 private:
  const Queue* queue_;
};

}  // namespace sums::ui
