/*
 * Adapts a runtime queue to ListSource, clamping the row count to int and shifting 0-based rows
 * and fields to the queue's 1-based numbering.
 */
#include "ui/queue_list.h"

#include <limits>

namespace sums::ui {

int QueueListSource::Rows() const {
  if (!queue_) return 0;
  const int64_t records = queue_->Records();
  return records > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(records);
}

std::string QueueListSource::Cell(int row, int field) const {
  if (!queue_ || row < 0 || field < 0 || field >= queue_->FieldCount()) return {};
  // Row 0, field 0 reads record 1, field 1.
  return queue_->FieldText(static_cast<int64_t>(row) + 1, field + 1);
}

}  // namespace sums::ui
