#include "data/brv/store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "data/brv/cipher.h"
#include "platform/lock.h"

namespace sums::data::brv {

namespace {

// A page whose measure falls below this after a removal is merged with a
// neighbour when the two fit one page, so that a file updated record by
// record keeps its pages reasonably full.
constexpr std::uint32_t kMergeBelow = 1024;
constexpr std::uint32_t kTempBase = 0x80000000u;
// Pages never reach the lock area; leave a margin below it.
constexpr std::uint64_t kEndLimit = kLockBase - 0x10000;

bool IsTemp(std::uint32_t id) {
  return id >= kTempBase && id != kNoPage;
}

// The checksum an index page records for its child i (the data of the
// child's entry); -2 when the entry carries none, which only a page still in
// memory may lack.
std::int64_t ChildSum(const Page& page, std::size_t i) {
  std::string_view d = page.entries[i].data();
  return d.size() == 4 ? std::int64_t(Get32(d.data())) : -2;
}

Entry SeparatorOf(const Entry& e) {
  Entry s;
  s.bytes.assign(e.key());
  s.key_len = static_cast<std::uint16_t>(s.bytes.size());
  return s;
}

// Index of the child of an index page that covers `key`.
std::size_t ChildFor(const Page& page, std::string_view key) {
  auto it = std::upper_bound(page.entries.begin(), page.entries.end(), key,
                             [](std::string_view k, const Entry& e) { return CompareKeys(k, e.key()) < 0; });
  std::size_t i = static_cast<std::size_t>(it - page.entries.begin());
  return i == 0 ? 0 : i - 1;
}

void SortAndMerge(std::vector<FreeExtent>* list) {
  std::sort(list->begin(), list->end(),
            [](const FreeExtent& a, const FreeExtent& b) { return a.page < b.page; });
  std::vector<FreeExtent> out;
  for (const auto& e : *list) {
    if (!out.empty() && out.back().page + out.back().units == e.page)
      out.back().units += e.units;
    else
      out.push_back(e);
  }
  *list = std::move(out);
}

Status SplitInto(Page page, std::vector<Page>* out) {
  if (!NeedsSplit(page)) {
    out->push_back(std::move(page));
    return Status::Ok();
  }
  std::size_t n = page.entries.size();
  if (n < 2) return Status::Corrupt(kCheckSplitTooFew);
  std::uint32_t total = ContentMeasure(page), acc = 0, extra = page.level > 0 ? 9 : 5;
  std::size_t cut = 1;
  for (std::size_t i = 0; i < n - 1; ++i) {
    acc += static_cast<std::uint32_t>(page.entries[i].bytes.size()) + extra;
    cut = i + 1;
    if (acc * 2 >= total) break;
  }
  Page left, right;
  left.level = right.level = page.level;
  left.entries.assign(std::make_move_iterator(page.entries.begin()),
                      std::make_move_iterator(page.entries.begin() + cut));
  right.entries.assign(std::make_move_iterator(page.entries.begin() + cut),
                       std::make_move_iterator(page.entries.end()));
  if (page.level > 0) {
    left.refs.assign(page.refs.begin(), page.refs.begin() + cut);
    right.refs.assign(page.refs.begin() + cut, page.refs.end());
  }
  Status s = SplitInto(std::move(left), out);
  if (!s.ok()) return s;
  return SplitInto(std::move(right), out);
}

}  // namespace

Store::Store() = default;
Store::~Store() {
  Close();
}

// ---------------------------------------------------------------- open/close

Status Store::CheckSharing() {
  int access = options_.access;
  bool reads = access == 0 || access == 2 || access > 2 || access < 0;
  bool writes = access == 1 || access == 2;
  int sharing = options_.sharing & 0x70;
  bool deny_read = sharing == 0x10 || sharing == 0x30;
  bool deny_write = sharing == 0x10 || sharing == 0x20;
  using platform::LockMode;
  const std::uint64_t a_read = kShareBase, a_write = kShareBase + 1, d_read = kShareBase + 2,
                      d_write = kShareBase + 3;
  // Take our own marks first, then look for conflicting marks of others: of
  // two opens racing, at least one sees the other.
  struct Mark {
    bool want;
    std::uint64_t at;
  } marks[] = {{reads, a_read}, {writes, a_write}, {deny_read, d_read}, {deny_write, d_write}};
  for (const auto& m : marks)
    if (m.want && platform::LockRange(file_, m.at, 1, LockMode::kShared, false) != 0) return Status::Error(5);
  auto other = [&](std::uint64_t at) {
    return platform::RangeLockedByOther(file_, at, 1, LockMode::kExclusive);
  };
  if ((reads && other(d_read)) || (writes && other(d_write)) || (deny_read && other(a_read)) ||
      (deny_write && other(a_write)))
    return Status::Error(5);
  return Status::Ok();
}

Status Store::Open(const std::string& path, const StoreOptions& options) {
  Close();
  options_ = options;
  platform::FileOpenOptions fo;
  bool writes = options.access == 1 || options.access == 2;
  fo.access = writes ? platform::FileAccess::kReadWrite : platform::FileAccess::kRead;
  if (options.create) {
    fo.access = platform::FileAccess::kReadWrite;
    fo.create = true;
  }
  int rc = file_.Open(path, fo);
  if (rc != 0) return Status::Error(rc);
  path_ = path;
  shared_ = (options.sharing & 0x70) != 0x10;
  slot_ = options.slot_start % kSlotCount;
  Status s = CheckSharing();
  if (s.ok() && options.create) {
    // Create anew: empty the file only once the sharing rules allow it.
    if (file_.Truncate(0) != 0) s = Status::Error(kErrFileSystem);
  }
  if (s.ok()) {
    if (options.create) {
      s = BeginUpdate();
      if (s.ok()) {
        header_ = NewHeader();
        root_ = kNoPage;
        end_ = kHeaderSize;
        free_.clear();
        header_.counter = 0;
        if (!options.owner.empty()) {
          if (!Cipher::NewSalt(header_.salt)) s = Status::Error(kErrFileSystem);
          header_.encrypted = true;
        }
        if (s.ok()) s = SetupCipher(true);
        header_pending_ = true;
        if (s.ok())
          s = Commit();
        else
          Rollback();
      }
    } else {
      s = BeginRead();
      EndRead();
      if (s.ok()) s = SetupCipher(false);
    }
  }
  if (!s.ok()) {
    Close();
    return s;
  }
  return Status::Ok();
}

Status Store::SetupCipher(bool creating) {
  cipher_.reset();
  if (!header_.encrypted) return Status::Ok();
  if (options_.owner.empty()) return Status::Error(kErrInvalidPassword);
  auto c = std::make_unique<Cipher>();
  if (!c->Init(options_.owner, header_.salt)) return Status::Error(kErrFileSystem);
  unsigned char check[32];
  c->KeyCheck(check);
  if (creating) {
    std::memcpy(header_.key_check, check, 32);
  } else if (std::memcmp(check, header_.key_check, 32) != 0) {
    return Status::Error(kErrInvalidPassword);
  }
  cipher_ = std::move(c);
  return Status::Ok();
}

void Store::Close() {
  if (!file_.IsOpen()) return;
  if (in_update_) Rollback();
  // Closing the descriptor releases every lock region it holds.
  file_.Close();
  nodes_.clear();
  cipher_.reset();
  slot_held_ = all_held_ = byte_held_ = false;
  in_read_ = false;
  header_ = Header();
  disk_ = Header();
  header_pending_ = false;
  prepared_ = resolve_pending_ = false;
}

// ---------------------------------------------------------------- locks

Status Store::LockKind(int kind, bool wait) {
  using platform::LockMode;
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  switch (kind) {
    case 0: {
      int rc = platform::LockRange(file_, kLockBase + 1023, 1, LockMode::kExclusive, wait);
      if (rc != 0) return Status::Error(rc);
      byte_held_ = true;
      return Status::Ok();
    }
    case 1: {
      // Try the slots in turn from the current one; when a whole round is
      // taken (an updater holds them all), wait on the current slot.
      for (unsigned tries = 0;; ++tries) {
        bool block = wait && tries >= kSlotCount;
        int rc = platform::LockRange(file_, kLockBase + slot_, 1, LockMode::kExclusive, block);
        if (rc == 0) {
          slot_held_ = true;
          return Status::Ok();
        }
        slot_ = (slot_ + 1) % kSlotCount;
        if (!wait) return Status::Error(rc);
        if (block) tries = 0;
      }
    }
    case 2: {
      int rc = platform::LockRange(file_, kLockBase, kSlotCount, LockMode::kExclusive, wait);
      if (rc != 0) return Status::Error(rc);
      all_held_ = true;
      return Status::Ok();
    }
    default:
      return Status::Corrupt(kCheckRecordLock);
  }
}

void Store::UnlockKind(int kind) {
  if (!file_.IsOpen()) return;
  switch (kind) {
    case 0:
      platform::UnlockRange(file_, kLockBase + 1023, 1);
      byte_held_ = false;
      break;
    case 1:
      platform::UnlockRange(file_, kLockBase + slot_, 1);
      slot_held_ = false;
      break;
    case 2:
      platform::UnlockRange(file_, kLockBase, kSlotCount);
      all_held_ = false;
      break;
    default:
      break;
  }
}

Status Store::LockRecord(std::uint32_t n, bool wait) {
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  int rc = platform::LockRange(file_, kLockBase + 1024 + std::uint64_t(n) + 1, 1,
                               platform::LockMode::kExclusive, wait);
  return rc == 0 ? Status::Ok() : Status::Error(rc == 5 ? kErrAccessDenied : kErrFileSystem);
}

void Store::UnlockRecord(std::uint32_t n) {
  if (file_.IsOpen()) platform::UnlockRange(file_, kLockBase + 1024 + std::uint64_t(n) + 1, 1);
}

// ---------------------------------------------------------------- raw I/O

Status Store::ReadRaw(std::uint64_t offset, void* buf, std::size_t size, std::size_t* got) {
  if (offset % kUnit != 0 || size % kUnit != 0) return Status::Corrupt(kCheckUnitLength);
  int rc = file_.ReadAt(offset, buf, size, got);
  if (rc != 0) return Status::Error(kErrFileSystem);
  if (cipher_ && offset >= kHeaderSize) {
    std::size_t whole = *got / kUnit * kUnit;
    if (!cipher_->Decrypt(offset, static_cast<unsigned char*>(buf), whole))
      return Status::Error(kErrFileSystem);
  }
  return Status::Ok();
}

Status Store::WriteRaw(std::uint64_t offset, const void* buf, std::size_t size) {
  if (offset % kUnit != 0 || size % kUnit != 0) return Status::Corrupt(kCheckUnitLength);
  int rc;
  if (cipher_ && offset >= kHeaderSize) {
    std::string copy(static_cast<const char*>(buf), size);
    if (!cipher_->Encrypt(offset, reinterpret_cast<unsigned char*>(copy.data()), size))
      return Status::Error(kErrFileSystem);
    rc = file_.WriteAt(offset, copy.data(), size);
  } else {
    rc = file_.WriteAt(offset, buf, size);
  }
  return rc == 0 ? Status::Ok() : Status::Error(rc == 5 ? kErrAccessDenied : kErrFileSystem);
}

// ---------------------------------------------------------------- header

Status Store::RefreshHeader() {
  unsigned char raw[kHeaderSize];
  std::size_t got = 0;
  Status s = ReadRaw(0, raw, kHeaderSize, &got);
  if (!s.ok()) return s;
  if (got == 0) {
    // A zero-length file is a new, empty file.
    if (header_pending_) return Status::Ok();
    nodes_.clear();
    header_ = NewHeader();
    header_pending_ = true;
    root_ = kNoPage;
    end_ = kHeaderSize;
    free_.clear();
    return Status::Ok();
  }
  if (got < kHeaderSize) return Status::Error(kErrInvalidDataFile);
  Header h;
  bool bad_signature = false;
  s = ParseHeader(raw, &h, &bad_signature);
  if (bad_signature) return Status::Error(kErrInvalidDataFile);
  if (!s.ok()) return s;
  if (h.counter != disk_.counter || header_pending_ || std::memcmp(h.raw, disk_.raw, kHeaderSize) != 0) {
    // Another program committed (or this is the first read): the cached
    // pages may be stale.
    nodes_.clear();
    disk_ = h;
    header_ = h;
    header_pending_ = false;
    resolve_pending_ = false;
    if (h.prepared_units) {  // page 0 may hold the record: the units mark it
      // A transaction over several files stopped between its steps: the
      // control file says whether it reached its commit point. Until an
      // updater writes the outcome, readers see the file as it decides.
      s = ResolvePrepared(h, &header_);
      if (!s.ok()) {
        disk_ = Header();
        return s;
      }
      resolve_pending_ = true;
    }
  }
  root_ = header_.root;
  end_ = header_.committed_end;
  free_ = header_.free;
  return Status::Ok();
}

Status Store::BeginRead() {
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  if (in_update_) return Status::Ok();
  if (shared_) {
    Status s = LockKind(1, options_.wait_slot);
    if (!s.ok()) return Status::Error(kErrAccessDenied);
  }
  in_read_ = true;
  Status s = RefreshHeader();
  if (!s.ok()) EndRead();
  return s;
}

void Store::EndRead() {
  if (in_update_ || !in_read_) return;
  if (slot_held_) UnlockKind(1);
  in_read_ = false;
}

// ---------------------------------------------------------------- transactions

Status Store::ResolvePrepared(const Header& disk, Header* effective) {
  if (PageOffset(disk.prepared_page) + 4 * kGrid > disk.committed_end)
    return Status::Corrupt(kCheckPageOutside);
  std::string block(4 * kGrid, '\0');
  std::size_t got = 0;
  Status s = ReadRaw(PageOffset(disk.prepared_page), block.data(), block.size(), &got);
  if (!s.ok()) return s;
  if (got < block.size()) return Status::Corrupt(kCheckPageOutside);
  Header next;
  bool bad_signature;
  s = ParseHeader(reinterpret_cast<const unsigned char*>(block.data()), &next, &bad_signature);
  if (!s.ok()) return Status::Corrupt(kCheckHeaderSum);
  std::uint16_t len = Get16(block.data() + kHeaderSize);
  if (len > block.size() - kHeaderSize - 2) return Status::Corrupt(kCheckHeaderSum);
  std::string control = block.substr(kHeaderSize + 2, len);
  bool committed = false;
  s = TransactionCommitted(control, disk.txn, &committed);
  if (!s.ok()) return s;
  if (committed) {
    *effective = next;
  } else {
    *effective = disk;
    effective->lost_units += disk.prepared_units;
    effective->prepared_page = effective->prepared_units = effective->txn = 0;
  }
  return Status::Ok();
}

Status Store::TransactionCommitted(const std::string& control, std::uint32_t txn, bool* committed) {
  *committed = false;
  Store tcf;
  StoreOptions o;
  o.access = 0;
  o.sharing = 0x40;
  Status s;
  // A committing program holds the control file alone; wait for it.
  for (int tries = 0; tries < 6000; ++tries) {
    s = tcf.Open(control, o);
    if (s.error != kErrAccessDenied) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (s.error == kErrNotFound) return Status::Ok();  // no record: it never committed
  if (!s.ok()) return s;
  std::string key;
  AppendBE32(key, txn);
  Entry e;
  bool found;
  s = tcf.Get(key, &e, &found);
  if (!s.ok()) return s;
  *committed = found && e.data() == "C";
  return Status::Ok();
}

// ---------------------------------------------------------------- pages

Status Store::LoadPage(std::uint32_t number, Node* node, std::int64_t expect) {
  if (number >= kMaxPageNumber || PageOffset(number) + kGrid > end_)
    return Status::Corrupt(kCheckPageOutside);
  std::string image(kGrid, '\0');
  std::size_t got = 0;
  Status s = ReadRaw(PageOffset(number), image.data(), kGrid, &got);
  if (!s.ok()) return s;
  if (got < kGrid) return Status::Corrupt(kCheckPageOutside);
  std::uint32_t stored = StoredSizeOf(reinterpret_cast<unsigned char*>(image.data()));
  if (stored == 0) return Status::Corrupt(kCheckPageTooLarge);
  std::uint32_t rounded = RoundToGrid(stored);
  if (PageOffset(number) + rounded > end_) return Status::Corrupt(kCheckPageOutside);
  if (rounded > kGrid) {
    image.resize(rounded);
    s = ReadRaw(PageOffset(number) + kGrid, image.data() + kGrid, rounded - kGrid, &got);
    if (!s.ok()) return s;
    if (got < rounded - kGrid) return Status::Corrupt(kCheckPageOutside);
  }
  if (expect == -2) return Status::Corrupt(kCheckPageSum);
  if (expect >= 0 && Crc32(image.data(), stored) != static_cast<std::uint32_t>(expect))
    return Status::Corrupt(kCheckPageSum);
  s = DecodePage(image, number, &node->page);
  if (!s.ok()) return s;
  if (node->page.level > 0)
    for (std::size_t i = 0; i < node->page.entries.size(); ++i)
      if (ChildSum(node->page, i) < 0) return Status::Corrupt(kCheckPageSum);
  node->units = rounded / kGrid;
  node->dirty = false;
  return Status::Ok();
}

Status Store::Load(std::uint32_t id, Node** node, std::int64_t expect) {
  auto it = nodes_.find(id);
  if (it != nodes_.end()) {
    *node = &it->second;
    return Status::Ok();
  }
  if (IsTemp(id)) return Status::Corrupt(kCheckPageHeader);
  Node fresh;
  Status s = LoadPage(id, &fresh, expect);
  if (!s.ok()) return s;
  // Bound the cache: clean pages can always be read again.
  if (nodes_.size() > 4096 && !in_update_) nodes_.clear();
  *node = &(nodes_[id] = std::move(fresh));
  return Status::Ok();
}

std::uint32_t Store::NewNode(Page page) {
  std::uint32_t id = next_temp_++;
  if (next_temp_ == kNoPage) next_temp_ = kTempBase;
  Node& n = nodes_[id];
  n.page = std::move(page);
  n.dirty = true;
  return id;
}

std::uint32_t Store::MakeDirty(std::uint32_t id) {
  auto it = nodes_.find(id);
  if (it->second.dirty) return id;
  pending_.push_back({id, it->second.units});
  Page page = std::move(it->second.page);
  nodes_.erase(it);
  return NewNode(std::move(page));
}

void Store::Discard(std::uint32_t id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  if (!it->second.dirty) pending_.push_back({id, it->second.units});
  nodes_.erase(it);
}

// ---------------------------------------------------------------- reading

Status Store::Descend(std::string_view key, std::vector<PathStep>* path) {
  path->clear();
  std::uint32_t id = root_;
  int expect = -1;
  std::int64_t sum = RootSum();
  for (int depth = 0; id != kNoPage; ++depth) {
    Node* n;
    Status s = Load(id, &n, sum);
    if (!s.ok()) return s;
    if (depth > 64 || (expect >= 0 && n->page.level != expect)) return Status::Corrupt(kCheckTreeOrder);
    if (n->page.level == 0) {
      path->push_back({id, 0});
      return Status::Ok();
    }
    std::size_t i = ChildFor(n->page, key);
    path->push_back({id, i});
    expect = n->page.level - 1;
    sum = ChildSum(n->page, i);
    id = n->page.refs[i];
  }
  return Status::Ok();
}

Status Store::Get(std::string_view key, Entry* out, bool* found) {
  *found = false;
  Status s = BeginRead();
  if (!s.ok()) return s;
  std::vector<PathStep> path;
  s = Descend(key, &path);
  if (s.ok() && !path.empty()) {
    const Page& leaf = nodes_[path.back().id].page;
    auto it =
        std::lower_bound(leaf.entries.begin(), leaf.entries.end(), key,
                         [](const Entry& e, std::string_view k) { return CompareKeys(e.key(), k) < 0; });
    if (it != leaf.entries.end() && it->key() == key) {
      *out = *it;
      *found = true;
    }
  }
  EndRead();
  return s;
}

Status Store::SeekIn(std::uint32_t id, std::int64_t sum, std::string_view key, bool forward, bool inclusive,
                     Entry* out, bool* found) {
  Node* n;
  Status s = Load(id, &n, sum);
  if (!s.ok()) return s;
  const Page& page = n->page;
  if (page.level == 0) {
    const auto& es = page.entries;
    if (forward) {
      for (const auto& e : es) {  // entries are few per page; a linear pass is fine here
        int c = CompareKeys(e.key(), key);
        if (c > 0 || (inclusive && c == 0)) {
          *out = e;
          *found = true;
          return Status::Ok();
        }
      }
    } else {
      for (auto it = es.rbegin(); it != es.rend(); ++it) {
        int c = CompareKeys(it->key(), key);
        if (c < 0 || (inclusive && c == 0)) {
          *out = *it;
          *found = true;
          return Status::Ok();
        }
      }
    }
    return Status::Ok();
  }
  std::size_t start = ChildFor(page, key);
  std::vector<std::uint32_t> refs = page.refs;  // the node may leave the cache during the walk
  std::vector<std::int64_t> sums;
  for (std::size_t i = 0; i < refs.size(); ++i) sums.push_back(ChildSum(page, i));
  std::uint8_t level = page.level;
  if (forward) {
    for (std::size_t i = start; i < refs.size() && !*found; ++i) {
      Node* c;
      s = Load(refs[i], &c, sums[i]);
      if (s.ok() && c->page.level != level - 1) s = Status::Corrupt(kCheckTreeOrder);
      if (s.ok()) s = SeekIn(refs[i], sums[i], key, forward, inclusive, out, found);
      if (!s.ok()) return s;
    }
  } else {
    for (std::size_t i = start + 1; i-- > 0 && !*found;) {
      Node* c;
      s = Load(refs[i], &c, sums[i]);
      if (s.ok() && c->page.level != level - 1) s = Status::Corrupt(kCheckTreeOrder);
      if (s.ok()) s = SeekIn(refs[i], sums[i], key, forward, inclusive, out, found);
      if (!s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status Store::Seek(std::string_view key, bool forward, bool inclusive, Entry* out, bool* found) {
  *found = false;
  Status s = BeginRead();
  if (!s.ok()) return s;
  if (root_ != kNoPage) s = SeekIn(root_, RootSum(), key, forward, inclusive, out, found);
  EndRead();
  return s;
}

// ---------------------------------------------------------------- updating

Status Store::BeginUpdate() {
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  if (!file_.CanWrite()) return Status::Error(kErrAccessDenied);
  if (in_update_) return Status::Ok();
  if (shared_) {
    Status s = LockKind(2, true);
    if (!s.ok()) return s;
  }
  Status s = RefreshHeader();
  if (s.ok() && resolve_pending_) {
    // Make the outcome of an interrupted transaction permanent.
    Header h = header_;
    h.counter = disk_.counter + 1;
    s = WriteHeader(&h);
    if (s.ok()) resolve_pending_ = false;
  }
  if (!s.ok()) {
    if (all_held_) UnlockKind(2);
    return s;
  }
  in_update_ = true;
  pending_.clear();
  pending_changes_ = 0;
  allocated_units_ = 0;
  high_end_ = 0;
  return Status::Ok();
}

Status Store::DirtyPath(std::vector<PathStep>* path) {
  for (std::size_t d = 0; d < path->size(); ++d) {
    std::uint32_t id = MakeDirty((*path)[d].id);
    (*path)[d].id = id;
    if (d == 0)
      root_ = id;
    else
      nodes_[(*path)[d - 1].id].page.refs[(*path)[d - 1].index] = id;
  }
  return Status::Ok();
}

Status Store::Put(const Entry& entry) {
  if (!in_update_) return Status::Error(kErrAccessDenied);
  if (entry.bytes.size() > kMaxInsertEntry || entry.key_len > entry.bytes.size() || entry.key_len == 0)
    return Status::Corrupt(kCheckEntryTooLong);
  ++pending_changes_;
  if (root_ == kNoPage) {
    Page p;
    p.entries.push_back(entry);
    root_ = NewNode(std::move(p));
    return Status::Ok();
  }
  std::vector<PathStep> path;
  Status s = Descend(entry.key(), &path);
  if (!s.ok()) return s;
  DirtyPath(&path);
  Page& leaf = nodes_[path.back().id].page;
  auto it = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), entry.key(),
                             [](const Entry& e, std::string_view k) { return CompareKeys(e.key(), k) < 0; });
  if (it != leaf.entries.end() && it->key() == entry.key())
    *it = entry;
  else
    leaf.entries.insert(it, entry);
  // Keep each separator a lower bound of its subtree.
  for (std::size_t d = 0; d + 1 < path.size(); ++d) {
    Page& p = nodes_[path[d].id].page;
    Entry& sep = p.entries[path[d].index];
    if (CompareKeys(entry.key(), sep.key()) < 0) sep = SeparatorOf(entry);
  }
  return FixAfterInsert(path);
}

Status Store::FixAfterInsert(std::vector<PathStep>& path) {
  for (std::size_t d = path.size(); d-- > 0;) {
    Node& n = nodes_[path[d].id];
    if (!NeedsSplit(n.page)) return Status::Ok();
    std::vector<Page> pieces;
    std::uint8_t level = n.page.level;
    Status s = SplitInto(std::move(n.page), &pieces);
    if (!s.ok()) return s;
    std::vector<Entry> seps;
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      seps.push_back(SeparatorOf(pieces[i].entries.front()));
      if (i == 0) {
        nodes_[path[d].id].page = std::move(pieces[0]);
        ids.push_back(path[d].id);
      } else {
        ids.push_back(NewNode(std::move(pieces[i])));
      }
    }
    if (d == 0) {
      Page root;
      root.level = static_cast<std::uint8_t>(level + 1);
      root.entries = std::move(seps);
      root.refs = std::move(ids);
      root_ = NewNode(std::move(root));
      return Status::Ok();
    }
    Page& parent = nodes_[path[d - 1].id].page;
    std::size_t at = path[d - 1].index + 1;
    parent.entries.insert(parent.entries.begin() + at, seps.begin() + 1, seps.end());
    parent.refs.insert(parent.refs.begin() + at, ids.begin() + 1, ids.end());
  }
  return Status::Ok();
}

Status Store::Remove(std::string_view key, bool* found) {
  *found = false;
  if (!in_update_) return Status::Error(kErrAccessDenied);
  if (root_ == kNoPage) return Status::Ok();
  std::vector<PathStep> path;
  Status s = Descend(key, &path);
  if (!s.ok()) return s;
  {
    const Page& leaf = nodes_[path.back().id].page;
    auto it =
        std::lower_bound(leaf.entries.begin(), leaf.entries.end(), key,
                         [](const Entry& e, std::string_view k) { return CompareKeys(e.key(), k) < 0; });
    if (it == leaf.entries.end() || it->key() != key) return Status::Ok();
  }
  *found = true;
  ++pending_changes_;
  DirtyPath(&path);
  Page& leaf = nodes_[path.back().id].page;
  auto it = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), key,
                             [](const Entry& e, std::string_view k) { return CompareKeys(e.key(), k) < 0; });
  leaf.entries.erase(it);
  return FixAfterRemove(path);
}

Status Store::FixAfterRemove(std::vector<PathStep>& path) {
  for (std::size_t d = path.size() - 1; d > 0; --d) {
    std::uint32_t id = path[d].id;
    Page& parent = nodes_[path[d - 1].id].page;
    std::size_t idx = path[d - 1].index;
    Page& page = nodes_[id].page;
    if (page.entries.empty()) {
      Discard(id);
      parent.entries.erase(parent.entries.begin() + idx);
      parent.refs.erase(parent.refs.begin() + idx);
      continue;
    }
    if (ContentMeasure(page) >= kMergeBelow || parent.refs.size() < 2) break;
    std::size_t sib = idx + 1 < parent.refs.size() ? idx + 1 : idx - 1;
    Node* other;
    Status s = Load(parent.refs[sib], &other, ChildSum(parent, sib));
    if (!s.ok()) return s;
    if (other->page.level != page.level) return Status::Corrupt(kCheckTreeOrder);
    std::size_t left = std::min(idx, sib), right = std::max(idx, sib);
    const Page& lp = left == idx ? page : other->page;
    const Page& rp = left == idx ? other->page : page;
    Page merged;
    merged.level = page.level;
    merged.entries = lp.entries;
    merged.entries.insert(merged.entries.end(), rp.entries.begin(), rp.entries.end());
    merged.refs = lp.refs;
    merged.refs.insert(merged.refs.end(), rp.refs.begin(), rp.refs.end());
    if (NeedsSplit(merged)) break;
    // The current (dirty) node survives with both halves; the neighbour goes.
    std::uint32_t gone = parent.refs[sib];
    nodes_[id].page = std::move(merged);
    Discard(gone);
    parent.refs[left] = id;
    parent.entries.erase(parent.entries.begin() + right);
    parent.refs.erase(parent.refs.begin() + right);
  }
  // Shrink the root: an empty root empties the tree, an index root with one
  // child hands the root to that child.
  for (;;) {
    Node* r;
    Status s = Load(root_, &r, RootSum());
    if (!s.ok()) return s;
    if (r->page.entries.empty()) {
      Discard(root_);
      root_ = kNoPage;
      return Status::Ok();
    }
    if (r->page.level == 0 || r->page.refs.size() != 1) return Status::Ok();
    std::uint32_t child = r->page.refs[0];
    Discard(root_);
    root_ = child;
  }
}

bool Store::Allocate(std::uint32_t units, std::uint32_t* page) {
  allocated_units_ += units;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->units < units) continue;
    *page = it->page;
    it->page += units;
    it->units -= units;
    if (it->units == 0) free_.erase(it);
    return true;
  }
  std::uint64_t end = std::uint64_t(end_) + std::uint64_t(units) * kGrid;
  if (end > kEndLimit) return false;
  *page = (end_ - kHeaderSize) / kGrid;
  end_ = static_cast<std::uint32_t>(end);
  high_end_ = std::max(high_end_, end_);
  return true;
}

Status Store::Flush(std::uint32_t id, std::uint32_t* number, std::uint32_t* sum, bool* written) {
  *written = false;
  auto it = nodes_.find(id);
  if (it == nodes_.end() && IsTemp(id)) return Status::Corrupt(kCheckPageHeader);
  if (it == nodes_.end() || !it->second.dirty) {  // a committed page, cached or not
    *number = id;
    return Status::Ok();
  }
  Node* n = &it->second;
  for (std::size_t i = 0; i < n->page.refs.size(); ++i) {
    std::uint32_t r, child_sum;
    bool child_written;
    Status s = Flush(n->page.refs[i], &r, &child_sum, &child_written);
    if (!s.ok()) return s;
    n->page.refs[i] = r;
    if (child_written) {
      // The parent's entry for a rewritten child carries its new checksum.
      Entry& e = n->page.entries[i];
      e.bytes.resize(e.key_len);
      unsigned char b[4];
      Put32(b, child_sum);
      e.bytes.append(reinterpret_cast<char*>(b), 4);
    }
  }
  std::string image;
  Status s = EncodePage(n->page, 0, &image);
  if (!s.ok()) return s;
  std::uint32_t units = static_cast<std::uint32_t>(image.size() / kGrid), pn;
  if (!Allocate(units, &pn)) return Status::Error(kErrFileSystem);
  Put32(image.data(), static_cast<std::uint32_t>(PageOffset(pn)));
  *sum = Crc32(image.data(), Get16(image.data() + 4));
  *written = true;
  s = WriteRaw(PageOffset(pn), image.data(), image.size());
  if (!s.ok()) return s;
  Node clean = std::move(*n);
  clean.dirty = false;
  clean.units = units;
  nodes_.erase(id);
  nodes_[pn] = std::move(clean);
  *number = pn;
  return Status::Ok();
}

Status Store::BuildNext(Header* next) {
  std::uint32_t root = root_, root_sum = header_.root_sum;
  bool root_written = false;
  Status s = root_ == kNoPage ? Status::Ok() : Flush(root_, &root, &root_sum, &root_written);
  if (!s.ok()) return s;
  root_ = root;
  std::vector<FreeExtent> free = free_;
  free.insert(free.end(), pending_.begin(), pending_.end());
  SortAndMerge(&free);
  // Space at the tail goes back to the file instead of the free list.
  std::uint32_t end = end_;
  while (!free.empty() && PageOffset(free.back().page + free.back().units) == end) {
    end -= free.back().units * kGrid;
    free.pop_back();
  }
  Header h = header_;
  if (free.size() > static_cast<std::size_t>(kMaxHeaderExtents)) {
    std::sort(free.begin(), free.end(),
              [](const FreeExtent& a, const FreeExtent& b) { return a.units > b.units; });
    for (std::size_t i = kMaxHeaderExtents; i < free.size(); ++i) h.lost_units += free[i].units;
    free.resize(kMaxHeaderExtents);
    SortAndMerge(&free);
  }
  h.free = free;
  h.root = root_;
  h.root_sum = root_ == kNoPage ? 0 : root_sum;
  h.committed_end = h.written_end = std::max(end, kHeaderSize);
  h.prepared_page = h.prepared_units = h.txn = 0;
  h.counter = header_.counter + 1;
  *next = h;
  return Status::Ok();
}

Status Store::WriteHeader(Header* h) {
  SerializeHeader(h);
  Status s = WriteRaw(0, h->raw, kHeaderSize);
  if (s.ok() && file_.Sync() != 0) s = Status::Error(kErrFileSystem);
  if (s.ok()) {
    header_ = *h;
    disk_ = *h;
    header_pending_ = false;
  }
  return s;
}

void Store::EndUpdate() {
  root_ = header_.root;
  end_ = header_.committed_end;
  free_ = header_.free;
  pending_.clear();
  pending_changes_ = 0;
  allocated_units_ = 0;
  high_end_ = 0;
  in_update_ = false;
  if (all_held_) UnlockKind(2);
}

Status Store::Prepare(std::uint32_t txn, const std::string& control) {
  if (!in_update_) return Status::Error(kErrAccessDenied);
  if (control.size() > 2 * kHeaderSize - kHeaderSize - 2) return Status::Error(45);
  // The record of the prepared state lives in a block of its own, free again
  // in the new header.
  std::uint32_t block;
  if (!Allocate(4, &block)) return Status::Error(kErrFileSystem);

  pending_.push_back({block, 4});
  Header next;
  Status s = BuildNext(&next);
  if (s.ok()) {
    next.counter = header_.counter + 2;
    SerializeHeader(&next);
    std::string image(4 * kGrid, '\0');
    std::memcpy(image.data(), next.raw, kHeaderSize);
    Put16(image.data() + kHeaderSize, static_cast<std::uint16_t>(control.size()));
    std::memcpy(image.data() + kHeaderSize + 2, control.data(), control.size());
    s = WriteRaw(PageOffset(block), image.data(), image.size());
  }
  if (s.ok() && file_.Sync() != 0) s = Status::Error(kErrFileSystem);
  if (s.ok()) {
    // The live header keeps the old tree and marks everything this update
    // allocated as taken, so nobody reuses it before the outcome is known.
    Header h = header_;
    h.free = free_;  // what is still free after every allocation of this update
    h.committed_end = h.written_end = std::max(header_.committed_end, high_end_);
    h.prepared_page = block;
    h.prepared_units = allocated_units_;
    h.txn = txn;
    h.counter = header_.counter + 1;
    s = WriteHeader(&h);
  }
  if (!s.ok()) {
    Rollback();
    return s.corrupt() ? s : Status::Error(kErrFileSystem);
  }
  prepared_next_ = next;
  prepared_ = true;
  return Status::Ok();
}

Status Store::FinishPrepared(bool commit) {
  if (!prepared_) return Status::Error(kErrAccessDenied);
  prepared_ = false;
  Header h;
  if (commit) {
    h = prepared_next_;
  } else {
    h = header_;
    h.lost_units += h.prepared_units;
    h.prepared_page = h.prepared_units = h.txn = 0;
    nodes_.clear();
  }
  h.counter = header_.counter + 1;
  Status s = WriteHeader(&h);
  if (!s.ok()) nodes_.clear();
  EndUpdate();
  return s.ok() ? s : Status::Error(kErrFileSystem);
}

Status Store::Commit() {
  if (!in_update_) return Status::Ok();
  if (prepared_) return FinishPrepared(true);
  bool changed =
      header_pending_ || !pending_.empty() || (root_ != kNoPage && IsTemp(root_)) || root_ != header_.root;
  if (changed) {
    Header h;
    Status s = BuildNext(&h);
    if (s.ok()) {
      SerializeHeader(&h);
      if (file_.Sync() != 0) s = Status::Error(kErrFileSystem);
      if (s.ok()) s = WriteRaw(0, h.raw, kHeaderSize);
      if (s.ok() && file_.Sync() != 0) s = Status::Error(kErrFileSystem);
      if (s.ok()) {
        header_ = h;
        disk_ = h;
        header_pending_ = false;
        if (file_.Size() > static_cast<std::int64_t>(h.committed_end)) file_.Truncate(h.committed_end);
      }
    }
    if (!s.ok()) {
      Rollback();
      return s.corrupt() ? s : Status::Error(kErrFileSystem);
    }
  }
  EndUpdate();
  return Status::Ok();
}

void Store::Rollback() {
  if (prepared_) {
    FinishPrepared(false);
    return;
  }
  // Dirty pages are dropped, and so is everything else cached: after a
  // failed commit some clean entries may name pages written but never
  // committed.
  nodes_.clear();
  EndUpdate();
}

// ---------------------------------------------------------------- verify

Status Store::Verify(std::vector<std::string>* problems, StoreFacts* facts,
                     const std::function<void(const Entry&)>& visit) {
  Status s = BeginRead();
  if (!s.ok()) {
    if (s.corrupt()) problems->push_back("header: damaged (check " + std::to_string(s.check) + ")");
    return s;
  }
  *facts = StoreFacts();
  facts->counter = header_.counter;
  facts->committed_end = header_.committed_end;
  facts->written_end = header_.written_end;
  facts->root = header_.root;
  facts->lost_units = header_.lost_units;
  facts->encrypted = header_.encrypted;
  if (header_.committed_end != header_.written_end)
    problems->push_back("header: allocated end as written (" + std::to_string(header_.written_end) +
                        ") differs from the committed one (" + std::to_string(header_.committed_end) + ")");
  std::uint32_t total = (header_.committed_end - kHeaderSize) / kGrid;
  std::vector<std::uint8_t> owner(total, 0);  // 0 unused, 1 page, 2 free
  auto mark = [&](std::uint32_t page, std::uint32_t units, std::uint8_t what, const std::string& who) {
    for (std::uint32_t u = 0; u < units; ++u) {
      if (page + u >= total) {
        problems->push_back(who + ": lies beyond the allocated end");
        return;
      }
      if (owner[page + u]) {
        problems->push_back(who + ": overlaps " + (owner[page + u] == 1 ? "a page" : "free space"));
        return;
      }
      owner[page + u] = what;
    }
  };
  for (const auto& e : header_.free)
    mark(e.page, e.units, 2, "free extent at page " + std::to_string(e.page));

  std::string last_key;
  bool have_last = false;
  std::uint32_t leaf_depth = 0;
  bool depth_known = false;
  // Recursive walk with the key bounds each page must respect.
  std::function<void(std::uint32_t, std::int64_t, int, int, const std::string*, const std::string*)> walk;
  walk = [&](std::uint32_t number, std::int64_t sum, int expect_level, int depth, const std::string* lo,
             const std::string* hi) {
    std::string where = "page " + std::to_string(number);
    if (depth > 64) {
      problems->push_back(where + ": tree deeper than 64 levels (a loop?)");
      return;
    }
    Node node;
    Status ls = LoadPage(number, &node, sum);
    if (!ls.ok()) {
      problems->push_back(where + ": " +
                          (ls.corrupt() ? "damaged (check " + std::to_string(ls.check) + ")"
                                        : "unreadable (error " + std::to_string(ls.error) + ")"));
      return;
    }
    mark(number, node.units, 1, where);
    ++facts->pages;
    facts->used_units += node.units;
    const Page& p = node.page;
    if (expect_level >= 0 && p.level != expect_level)
      problems->push_back(where + ": level " + std::to_string(p.level) + " where " +
                          std::to_string(expect_level) + " was expected");
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      std::string_view k = p.entries[i].key();
      if ((lo && CompareKeys(k, *lo) < 0) || (hi && CompareKeys(k, *hi) >= 0)) {
        problems->push_back(where + ": entry " + std::to_string(i) + " lies outside its parent's range");
        break;
      }
    }
    if (p.level == 0) {
      if (!depth_known) {
        leaf_depth = static_cast<std::uint32_t>(depth);
        depth_known = true;
      } else if (leaf_depth != static_cast<std::uint32_t>(depth)) {
        problems->push_back(where + ": leaf at depth " + std::to_string(depth) + ", others at " +
                            std::to_string(leaf_depth));
      }
      for (const auto& e : p.entries) {
        if (have_last && CompareKeys(e.key(), last_key) <= 0)
          problems->push_back(where + ": entries out of order across pages");
        last_key.assign(e.key());
        have_last = true;
        ++facts->entries;
        if (visit) visit(e);
      }
      return;
    }
    for (std::size_t i = 0; i < p.refs.size(); ++i) {
      std::string clo(p.entries[i].key());
      const std::string* nlo = i == 0 ? lo : &clo;
      std::string chi = i + 1 < p.entries.size() ? std::string(p.entries[i + 1].key()) : std::string();
      const std::string* nhi = i + 1 < p.entries.size() ? &chi : hi;
      walk(p.refs[i], ChildSum(p, i), p.level - 1, depth + 1, nlo, nhi);
    }
  };
  if (header_.root != kNoPage) walk(header_.root, header_.root_sum, -1, 0, nullptr, nullptr);
  facts->depth = depth_known ? leaf_depth + 1 : 0;
  for (const auto& e : header_.free) facts->free_units += e.units;
  std::uint32_t unaccounted = 0;
  for (auto o : owner)
    if (!o) ++unaccounted;
  if (unaccounted != header_.lost_units + header_.prepared_units)
    problems->push_back("space: " + std::to_string(unaccounted) + " units of 256 bytes belong to nothing (" +
                        std::to_string(header_.lost_units) + " recorded as lost)");
  EndRead();
  return Status::Ok();
}

}  // namespace sums::data::brv
