/*
 * Keeps settings in a profile file through the platform profile layer, cutting section names, keys
 * and values to fixed lengths on every call. A queue is stored as a count key plus numbered keys:
 * FetchQueue parses them back into records, and UpdateQueue writes the fields of each record
 * joined by commas. The sector registry is one such queue. Initialize creates and loads it,
 * AddSector inserts new triples by key, ListSectors filters it into a caller's queue, and Shutdown
 * writes it back and releases it. Nothing touches the registry before Initialize or after
 * Shutdown.
 */
#include "classes/ini_manager.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/value.h"

namespace sums::classes {

namespace {

// substr clamps the length, so a text shorter than `length` comes back whole.
std::string Cut(std::string_view text, std::size_t length) {
  return std::string(text.substr(0, length));
}

// Only trailing spaces go; leading spaces, tabs and other whitespace stay.
std::string ClipBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The file the profile layer should use: the user's profile for "".
std::string ProfileFile(const std::string& name) {
  return name.empty() ? std::string(platform::kUserProfileName) : name;
}

// The n-th comma-separated part (from 1); past the last comma, what follows
// it.
std::string Part(std::string_view value, int n) {
  std::size_t start = 0;
  // Each pass skips past one comma; when commas run out, `start` stays after the last one.
  // Example: "a,b,c" with n=2 gives "b", and with n=5 gives "c".
  for (int i = 1; i < n; ++i) {
    const std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const std::size_t end = value.find(',', start);
  return std::string(
      value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

void AssignField(Queue& queue, int field, const std::string& text) {
  // A field number of 0 or past the queue's fields is ignored, which is how callers skip unused
  // fields.
  if (field < 1 || field > queue.FieldCount()) return;
  (void)WriteField(queue.Field(field), queue.Buffer() + queue.FieldOffset(field), Value::Text(text));
}

std::string FieldOfBuffer(const Queue& queue, int field) {
  // An out-of-range field reads as an empty string.
  if (field < 1 || field > queue.FieldCount()) return {};
  return ClipBlanks(queue.FieldText(queue.Buffer(), field));
}

// The key used to sort, look up and insert registry records.
const QueueKey kSectorOrder{1, 2, 3};

}  // namespace

std::unique_ptr<Queue> MakeSectorQueue() {
  std::vector<FieldDescription> fields{DescribeField("FAMILY", TypeCode::kCString, kSectorPartSize),
                                       DescribeField("ITEM", TypeCode::kCString, kSectorPartSize),
                                       DescribeField("TYPE", TypeCode::kCString, kSectorPartSize)};
  // The record size is three parts of kSectorPartSize, matching the three fields.
  return std::make_unique<Queue>(3 * kSectorPartSize, std::move(fields));
}

IniManager::~IniManager() = default;

void IniManager::Initialize(std::string_view file_name) {
  file_name_ = Cut(file_name, kIniFileNameLength);
  sectors_ = MakeSectorQueue();
  // OnInitialize runs once the registry exists but before it is loaded from the file.
  OnInitialize();
  FetchQueue(kSectorSection, kSectorKey, *sectors_, 1, 2, 3);
}

void IniManager::Shutdown() {
  // This guard makes a second call, or a call before Initialize, do nothing.
  if (!sectors_) return;
  UpdateQueue(kSectorSection, kSectorKey, *sectors_, 1, 2, 3);
  sectors_.reset();
}

std::string IniManager::ReadValue(std::string_view section, std::string_view key) const {
  std::string value = platform::GetProfileString(ProfileFile(file_name_), Cut(section, kIniNameLength),
                                                 Cut(key, kIniNameLength), kIniUnknown);
  if (value.size() > kIniReadLength) value.resize(kIniReadLength);
  return value;
}

std::string IniManager::ReadValueField(std::string_view section, std::string_view key, int n) const {
  return Part(ReadValue(section, key), n);
}

void IniManager::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
  std::string text = Cut(value, kIniValueLength);
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  (void)platform::WriteProfileString(ProfileFile(file_name_), Cut(section, kIniNameLength),
                                     Cut(key, kIniNameLength), text);
}

void IniManager::FetchQueue(std::string_view section, std::string_view key, Queue& queue, int first_field,
                            int second_field, int third_field) const {
  // The count is the run of leading digits: "12x" gives 12, and "---Unknown---" gives 0.
  const std::string count_text = ReadValue(section, key);
  long long count = 0;
  for (char c : count_text) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
    // Stopping early keeps long digit runs from overflowing; the clamp below then caps the count,
    // so "999999" becomes 100000.
    if (count > kIniMaxQueueRecords) break;
  }
  count = std::min<long long>(count, kIniMaxQueueRecords);
  const std::string base = std::string(key) + "_";
  for (long long n = 1; n <= count; ++n) {
    const std::string value = ReadValue(section, base + std::to_string(n));
    // A record the file lost (an edited or damaged file) ends the queue
    // rather than adding "---Unknown---" records.
    if (value == kIniUnknown) break;
    // The parts are assigned into the queue's buffer, which Add then appends as a new record.
    AssignField(queue, first_field, Part(value, 1));
    if (second_field) AssignField(queue, second_field, Part(value, 2));
    if (third_field) AssignField(queue, third_field, Part(value, 3));
    (void)queue.Add();
  }
}

void IniManager::UpdateQueue(std::string_view section, std::string_view key, Queue& queue, int first_field,
                             int second_field, int third_field) {
  const int64_t records = queue.Records();
  // The count is written first, even when it is 0.
  WriteValue(section, key, std::to_string(records));
  const std::string base = std::string(key) + "_";
  for (int64_t n = 1; n <= records; ++n) {
    // Get loads record n into the buffer; a failure stops the writing, so fewer numbered keys may
    // follow the count.
    if (queue.Get(n) != 0) break;
    std::string value = FieldOfBuffer(queue, first_field);
    if (second_field) value += "," + FieldOfBuffer(queue, second_field);
    if (third_field) value += "," + FieldOfBuffer(queue, third_field);
    if (value.size() > kIniQueueValueLength) value.resize(kIniQueueValueLength);
    WriteValue(section, base + std::to_string(n), value);
  }
}

std::string IniManager::SectorName(std::string_view family, std::string_view item, std::string_view type) {
  // Example: ("A", "B", "C") gives "A$B$$C", which AddSector splits back apart.
  return std::string(family) + "$" + std::string(item) + "$$" + std::string(type);
}

void IniManager::AddSector(std::string_view sector_name) {
  if (!sectors_) return;
  // With no '$', the whole name is the family. "A$B$$C" gives A, B and C; without "$$", the rest
  // after '$' is the item and the type stays empty.
  std::string_view family = sector_name, item, type;
  const std::size_t first = sector_name.find('$');
  if (first != std::string_view::npos) {
    family = sector_name.substr(0, first);
    std::string_view rest = sector_name.substr(first + 1);
    const std::size_t second = rest.find("$$");
    item = rest.substr(0, second);
    if (second != std::string_view::npos) type = rest.substr(second + 2);
  }
  Queue& q = *sectors_;
  AssignField(q, 1, Cut(family, kSectorPartSize));
  AssignField(q, 2, Cut(item, kSectorPartSize));
  AssignField(q, 3, Cut(type, kSectorPartSize));
  // GetByKey can leave another record in the buffer, so the wanted record is copied here and
  // restored before AddByKey.
  const std::vector<uint8_t> wanted(q.Buffer(), q.Buffer() + q.RecordSize());
  if (q.GetByKey(kSectorOrder) == 0) return;  // already registered
  std::copy(wanted.begin(), wanted.end(), q.Buffer());
  (void)q.AddByKey(kSectorOrder);
}

void IniManager::ListSectors(std::string_view family, std::string_view item, std::string_view type,
                             Queue& result) const {
  // `result` is emptied even when there is no registry or the sort fails.
  result.Free();
  if (!sectors_) return;
  Queue& q = *sectors_;
  if (q.Sort(kSectorOrder) != 0) return;
  auto matches = [](std::string_view wanted, const std::string& have) {
    const std::string w = ClipBlanks(std::string(wanted));
    // An argument that is empty or only spaces matches any value; otherwise the clipped field must
    // equal it exactly.
    return w.empty() || w == have;
  };
  for (int64_t n = 1; n <= q.Records(); ++n) {
    if (q.Get(n) != 0) break;
    const std::string f = FieldOfBuffer(q, 1), i = FieldOfBuffer(q, 2), t = FieldOfBuffer(q, 3);
    if (!matches(family, f) || !matches(item, i) || !matches(type, t)) continue;
    AssignField(result, 1, f);
    AssignField(result, 2, i);
    AssignField(result, 3, t);
    (void)result.Add();
  }
}

IniManager& GlobalIni() {
  static IniManager* manager = new IniManager();  // never destroyed, like the error manager
  return *manager;
}

}  // namespace sums::classes
