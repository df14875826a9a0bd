#include "data/brv/store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "data/brv/cipher.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace sums::data::brv {

namespace {

// A page whose measure falls below this after a removal is merged with a
// neighbour when the two fit one page, so that a file updated record by
// record keeps its pages reasonably full.
constexpr std::uint32_t kMergeBelow = 1024;
constexpr std::uint32_t kTempBase = 0x80000000u;
// Pages never reach the lock area; leave a margin below it.
constexpr std::uint64_t kEndLimit = kLockBase - 0x10000;

constexpr std::uint64_t kLeaseMaxAgeMs = kLeaseMaxAge.count();
constexpr std::uint64_t kLeaseIdleMs = kLeaseIdle.count();

// First five bytes of an entry: its table and kind.
std::string_view KindOf(const Entry& e) {
  return std::string_view(e.bytes).substr(0, std::min<std::size_t>(5, e.key_len));
}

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

// ContentMeasure through the page's cache: pages the store changes entry by
// entry keep it up to date (every change below either adjusts it or drops
// it), and Flush checks it against a fresh count before a page is written.
std::uint32_t Measure(const Page& page) {
  if (page.measure_cache < 0) page.measure_cache = ContentMeasure(page);
  return static_cast<std::uint32_t>(page.measure_cache);
}
// A page whose entries changed in a way not followed entry by entry: its
// measure and search heads are worked out again when next needed.
void Changed(Page& page) {
  page.measure_cache = -1;
  page.search_stamp = ~std::uint64_t(0);
}

// Eight key bytes from `skip` on, most significant first, zeros past the end.
std::uint64_t HeadOf(std::string_view key, std::size_t skip) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::size_t at = skip + i;
    h = (h << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return h;
}

// The first entry of `page` whose key is >= key (upper: > key). With
// `stamp` (not ~0) the page's search heads are used, built for that stamp
// when missing. Heads order like the keys they come from (a shorter key
// pads with zeros, so equal heads only mean "compare the whole keys").
std::size_t Bound(const Page& page, std::string_view key, bool upper, std::uint64_t stamp) {
  const auto& es = page.entries;
  auto whole = [&](std::size_t lo, std::size_t hi) {
    auto b = es.begin() + static_cast<std::ptrdiff_t>(lo), e = es.begin() + static_cast<std::ptrdiff_t>(hi);
    auto it =
        upper ? std::upper_bound(
                    b, e, key, [](std::string_view k, const Entry& x) { return CompareKeys(k, x.key()) < 0; })
              : std::lower_bound(b, e, key, [](const Entry& x, std::string_view k) {
                  return CompareKeys(x.key(), k) < 0;
                });
    return static_cast<std::size_t>(it - es.begin());
  };
  if (stamp == ~std::uint64_t(0) || es.size() < 8) return whole(0, es.size());
  if (page.search_stamp != stamp) {
    std::string_view first = es.front().key(), last = es.back().key();
    std::size_t skip = 0, limit = std::min({first.size(), last.size(), sizeof page.search_shared});
    while (skip < limit && first[skip] == last[skip]) ++skip;
    page.search_skip = static_cast<std::uint32_t>(skip);
    std::memcpy(page.search_shared, first.data(), skip);
    page.search_heads.resize(es.size());
    for (std::size_t i = 0; i < es.size(); ++i) page.search_heads[i] = HeadOf(es[i].key(), skip);
    page.search_stamp = stamp;
  }
  std::size_t skip = page.search_skip;
  // Every key of the page starts with the shared part; a key that does not
  // lies before or after all of them.
  int c = CompareKeys(key.substr(0, skip), std::string_view(page.search_shared, skip));
  if (c < 0 || (c == 0 && key.size() < skip)) return 0;
  if (c > 0) return es.size();
  std::uint64_t h = HeadOf(key, skip);
  const auto& heads = page.search_heads;
  std::size_t lo = static_cast<std::size_t>(std::lower_bound(heads.begin(), heads.end(), h) - heads.begin());
  std::size_t hi = static_cast<std::size_t>(
      std::upper_bound(heads.begin() + static_cast<std::ptrdiff_t>(lo), heads.end(), h) - heads.begin());
  return whole(lo, hi);
}

// Keeps a page's search heads in step with an entry inserted at `at` (or
// drops them when the new key does not share the part they skip).
void HeadInserted(Page& page, std::size_t at, std::string_view key) {
  if (page.search_stamp == ~std::uint64_t(0)) return;
  std::size_t skip = page.search_skip;
  const auto& es = page.entries;  // the new entry is already in place
  if (es.size() < 2 || page.search_heads.size() + 1 != es.size()) {
    page.search_stamp = ~std::uint64_t(0);
    return;
  }
  if (key.size() < skip || key.substr(0, skip) != std::string_view(page.search_shared, skip)) {
    page.search_stamp = ~std::uint64_t(0);
    return;
  }
  page.search_heads.insert(page.search_heads.begin() + static_cast<std::ptrdiff_t>(at), HeadOf(key, skip));
}

// Index of the child of an index page that covers `key`.
std::size_t ChildFor(const Page& page, std::string_view key, std::uint64_t stamp = ~std::uint64_t(0)) {
  if (stamp != ~std::uint64_t(0)) {
    std::size_t i = Bound(page, key, true, stamp);
    return i == 0 ? 0 : i - 1;
  }
  auto it = std::upper_bound(page.entries.begin(), page.entries.end(), key,
                             [](std::string_view k, const Entry& e) { return CompareKeys(k, e.key()) < 0; });
  std::size_t i = static_cast<std::size_t>(it - page.entries.begin());
  return i == 0 ? 0 : i - 1;
}

Page Slice(const Page& page, std::size_t from, std::size_t to) {
  Page p;
  p.level = page.level;
  p.entries.assign(page.entries.begin() + from, page.entries.begin() + to);
  if (page.level > 0) p.refs.assign(page.refs.begin() + from, page.refs.begin() + to);
  return p;
}

// Splits a page that needs it into pieces that do not. Normally the cut is
// at half the content measure. When `appended` names an entry that was added
// after the last entry of its kind (the page's next entry, if any, is of
// another table or kind), the cut goes right before it: the left page stays
// full, and a run of ascending inserts (new records, rising key values)
// fills its pages instead of leaving each half empty.
Status SplitInto(Page page, std::vector<Page>* out, std::size_t appended = SIZE_MAX) {
  if (!NeedsSplit(page)) {
    out->push_back(std::move(page));
    return Status::Ok();
  }
  std::size_t n = page.entries.size();
  if (n < 2) return Status::Corrupt(kCheckSplitTooFew);
  if (appended > 0 && appended < n && KindOf(page.entries[appended]) == KindOf(page.entries[appended - 1]) &&
      (appended + 1 == n || KindOf(page.entries[appended + 1]) != KindOf(page.entries[appended]))) {
    Page left = Slice(page, 0, appended), right = Slice(page, appended, n);
    if (!NeedsSplit(left) && !NeedsSplit(right)) {
      out->push_back(std::move(left));
      out->push_back(std::move(right));
      return Status::Ok();
    }
  }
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

// ---------------------------------------------------------------- lease keeper

// Releases read leases idle for kLeaseIdle, so that a program that stops
// reading never holds up another program's update. One thread for the
// process, started when a store first holds a lease.
class LeaseKeeper {
 public:
  static LeaseKeeper& Get() {
    // Never destroyed: the thread may still be sleeping when statics go.
    static LeaseKeeper* keeper = new LeaseKeeper;
    return *keeper;
  }
  // Called with the store's lease mutex held. False when no keeper thread
  // can run, in which case the store must not keep a lease.
  bool Add(Store* store) {
    std::lock_guard<std::mutex> g(mu_);
    if (std::find(stores_.begin(), stores_.end(), store) == stores_.end()) stores_.push_back(store);
    if (!running_) {
      platform::SystemThread t = platform::SystemThread::Start([this] { Run(); }, 0);
      if (!t.joinable()) {
        stores_.erase(std::find(stores_.begin(), stores_.end(), store));
        return false;
      }
      t.Detach();
      running_ = true;
      settled_ = false;
    }
    wake_.notify_one();
    return true;
  }
  void Remove(Store* store) {
    std::lock_guard<std::mutex> g(mu_);
    stores_.erase(std::remove(stores_.begin(), stores_.end(), store), stores_.end());
  }
  // Ends now the idle leases other stores of this process hold on the same
  // file, so that an update here need not wait for the keeper to do it.
  void ReleaseOthers(const Store* updater) {
    std::lock_guard<std::mutex> g(mu_);
    stores_.erase(std::remove_if(stores_.begin(), stores_.end(),
                                 [updater](Store* s) {
                                   return s != updater && s->device_ == updater->device_ &&
                                          s->inode_ == updater->inode_ && s->ReleaseIfIdle(~std::uint64_t(0));
                                 }),
                  stores_.end());
  }

 private:
  LeaseKeeper() { platform::AtFork(&BeforeFork, &AfterForkParent, &AfterForkChild); }
  // The fork happens with the keeper's lock held and its thread inside its
  // loop, never while the thread is being born: a starting thread runs code
  // outside this lock (the thread library's, and a memory checker's
  // allocator when one is linked in) whose locks a child must not inherit
  // held. The thread never ends, for the same reason: with nothing to watch
  // it waits to be woken.
  static void BeforeFork() {
    LeaseKeeper& k = Get();
    k.mu_.lock();
    while (k.running_ && !k.settled_) {
      k.mu_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      k.mu_.lock();
    }
  }
  static void AfterForkParent() { Get().mu_.unlock(); }
  // The child has no keeper thread, and the leases it inherited belong to
  // lock descriptions it shares with the parent: the parent releases them.
  // The condition the parent's thread waits on is made afresh: the child's
  // copy still counts that waiter.
  static void AfterForkChild() {
    LeaseKeeper& k = Get();
    k.running_ = false;
    k.settled_ = false;
    k.stores_.clear();
    new (&k.wake_) std::condition_variable;
    k.mu_.unlock();
  }

  void Run() {
    std::unique_lock<std::mutex> g(mu_);
    settled_ = true;
    for (;;) {
      if (stores_.empty()) {
        wake_.wait(g, [this] { return !stores_.empty(); });
        continue;
      }
      g.unlock();
      std::this_thread::sleep_for(kLeaseIdle);
      g.lock();
      std::uint64_t now = platform::CoarseTickCount();
      stores_.erase(
          std::remove_if(stores_.begin(), stores_.end(), [now](Store* s) { return s->ReleaseIfIdle(now); }),
          stores_.end());
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;  // a store was added
  std::vector<Store*> stores_;
  bool running_ = false;
  bool settled_ = false;  // the thread runs its loop
};

Store::Store() = default;
Store::~Store() {
  Close();
}

// ---------------------------------------------------------------- node table

std::unique_ptr<Store::Node>* Store::NodeTable::slot(std::uint32_t id, bool make) {
  bool temp = IsTemp(id);
  auto& side = temp ? temps_ : pages_;
  std::uint32_t index = temp ? id - kTempBase : id;
  std::size_t chunk = index >> kChunkBits;
  if (chunk >= side.size()) {
    if (!make) return nullptr;
    side.resize(chunk + 1);
  }
  if (!side[chunk]) {
    if (!make) return nullptr;
    side[chunk] = std::make_unique<Chunk>();
  }
  return &(*side[chunk])[index & ((1u << kChunkBits) - 1)];
}

Store::Node* Store::NodeTable::find(std::uint32_t id) const {
  auto* self = const_cast<NodeTable*>(this);
  std::unique_ptr<Node>* p = self->slot(id, false);
  return p ? p->get() : nullptr;
}

Store::Node* Store::NodeTable::put(std::uint32_t id, Node&& node) {
  std::unique_ptr<Node>* p = slot(id, true);
  if (*p)
    **p = std::move(node);
  else
    *p = std::make_unique<Node>(std::move(node));
  return p->get();
}

void Store::NodeTable::erase(std::uint32_t id) {
  if (std::unique_ptr<Node>* p = slot(id, false)) p->reset();
}

void Store::NodeTable::EraseIf(const std::function<bool(const Node&)>& drop) {
  // Committed pages only: dirty nodes live on the temporary side.
  for (auto& chunk : pages_) {
    if (!chunk) continue;
    for (auto& node : *chunk)
      if (node && drop(*node)) node.reset();
  }
}

void Store::NodeTable::clear() {
  pages_.clear();
  temps_.clear();
}

void Store::EvictLeaves() {
  nodes_.EraseIf([this](const Node& n) {
    if (n.dirty || n.page.level != 0) return false;
    cache_bytes_ -= std::min(cache_bytes_, std::size_t(n.units) * kGrid * 3);
    return true;
  });
  cursor_.leaf = kNoPage;
  ++generation_;
}

void Store::DropCache() {
  ++heads_epoch_;
  nodes_.clear();
  directories_.clear();
  dirty_count_ = 0;
  cache_bytes_ = 0;
  ++generation_;
}

// Called with lease_mu_ held.
void Store::DropLeaseLocked() {
  if (!lease_) return;
  lease_ = false;
  if (!slot_held_ && file_.IsOpen()) platform::UnlockRange(file_, kLockBase + slot_, 1);
}

void Store::ReleaseLease() {
  std::lock_guard<std::mutex> g(lease_mu_);
  DropLeaseLocked();
}

bool Store::ReleaseIfIdle(std::uint64_t now) {
  std::unique_lock<std::mutex> g(lease_mu_, std::try_to_lock);
  if (!g.owns_lock()) return false;  // a read is running: not idle
  if (lease_ && now - lease_used_ < kLeaseIdleMs) return false;
  DropLeaseLocked();
  return true;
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

namespace {
// A name for a file being created, in the directory of `path`: short, so
// that it is valid wherever the final name is.
std::string CreationName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  static const char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string name = ".brv-new-";
  for (int i = 0; i < 4; ++i) {
    unsigned v = random();
    for (int j = 0; j < 4; ++j, v >>= 4) name.push_back(kDigits[v & 15]);
  }
  return dir + name;
}
}  // namespace

Status Store::Open(const std::string& path, const StoreOptions& options) {
  Close();
  options_ = options;
  platform::FileOpenOptions fo;
  bool writes = options.access == 1 || options.access == 2;
  fo.access = writes ? platform::FileAccess::kReadWrite : platform::FileAccess::kRead;
  std::string open_path = path;
  if (options.create) {
    fo.access = platform::FileAccess::kReadWrite;
    fo.create = true;
    if (!platform::PathExists(path)) {
      open_path = CreationName(path);
      publish_to_ = path;
    }
  }
  int rc = file_.Open(open_path, fo);
  if (rc != 0) {
    publish_to_.clear();
    return Status::Error(rc);
  }
  path_ = open_path;
  if (!file_.Identity(&device_, &inode_)) device_ = inode_ = 0;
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
        free_.Clear();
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
        if (s.ok() && !options.publish_later) s = Publish();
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

Status Store::Publish() {
  if (publish_to_.empty()) return Status::Ok();
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  if (file_.Sync() != 0) return Status::Error(kErrFileSystem);
  int rc = platform::RenameFileNoReplace(path_, publish_to_);
  if (rc != 0) return Status::Error(rc);
  path_ = publish_to_;
  publish_to_.clear();
  platform::SyncDirectoryOf(path_);
  return Status::Ok();
}

void Store::Close() {
  {
    std::lock_guard<std::mutex> g(lease_mu_);
    lease_ = false;
    LeaseKeeper::Get().Remove(this);
  }
  if (!file_.IsOpen()) return;
  if (in_update_) Rollback();
  // Closing the descriptor releases every lock region it holds.
  file_.Close();
  if (!publish_to_.empty()) {
    // A file created and never published: it never was.
    platform::RemoveFile(path_);
    publish_to_.clear();
  }
  DropCache();
  cipher_.reset();
  slot_held_ = all_held_ = byte_held_ = false;
  in_read_ = false;
  header_ = Header();
  disk_ = Header();
  disk_valid_ = false;
  header_pending_ = false;
  prepared_ = resolve_pending_ = false;
  free_.Clear();
  free_changed_ = false;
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
      std::lock_guard<std::mutex> g(lease_mu_);
      // The slot a read lease holds is ours already.
      if (lease_) {
        slot_held_ = true;
        return Status::Ok();
      }
      Status s = TakeSlot(wait);
      if (s.ok()) slot_held_ = true;
      return s;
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
    case 1: {
      std::lock_guard<std::mutex> g(lease_mu_);
      if (!lease_) platform::UnlockRange(file_, kLockBase + slot_, 1);
      slot_held_ = false;
      break;
    }
    case 2:
      platform::UnlockRange(file_, kLockBase, kSlotCount);
      all_held_ = false;
      break;
    default:
      break;
  }
}

Status Store::TakeSlot(bool wait, unsigned limit_ms) {
  using platform::LockMode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Try the slots in turn from the current one; when a whole round is taken
  // (an updater holds them all), wait on the current slot: blocked in the
  // system, or, with a time limit, trying again now and then.
  for (unsigned tries = 0;; ++tries) {
    bool block = wait && limit_ms == 0 && tries >= kSlotCount;
    int rc = platform::LockRange(file_, kLockBase + slot_, 1, LockMode::kExclusive, block);
    if (rc == 0) return Status::Ok();
    slot_ = (slot_ + 1) % kSlotCount;
    if (!wait) return Status::Error(rc);
    if (tries + 1 >= kSlotCount) {
      if (block) {
        tries = 0;
      } else if (limit_ms != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return Status::Error(kErrAccessDenied);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tries = 0;
      }
    }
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
    DropCache();
    disk_valid_ = false;
    header_ = NewHeader();
    header_pending_ = true;
    root_ = kNoPage;
    end_ = kHeaderSize;
    free_.Clear();
    free_changed_ = false;
    return Status::Ok();
  }
  if (got < kHeaderSize) return Status::Error(kErrInvalidDataFile);
  if (!header_pending_ && disk_valid_ && std::memcmp(raw, disk_.raw, kHeaderSize) == 0) {
    // Unchanged since we last read or wrote it: the cache stays valid.
    root_ = header_.root;
    end_ = header_.committed_end;
    return Status::Ok();
  }
  Header h;
  bool bad_signature = false;
  s = ParseHeader(raw, &h, &bad_signature);
  if (bad_signature) return Status::Error(kErrInvalidDataFile);
  if (!s.ok()) return s;
  {
    // Another program committed (or this is the first read): the cached
    // pages may be stale.
    DropCache();
    disk_valid_ = false;
    end_ = h.committed_end;
    if (h.overflow_page != kNoPage) {
      s = ReadOverflow(&h);
      if (!s.ok()) return s;
    }
    disk_ = h;
    disk_valid_ = true;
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
        disk_valid_ = false;
        return s;
      }
      resolve_pending_ = true;
    }
  }
  root_ = header_.root;
  end_ = header_.committed_end;
  free_changed_ = false;
  if (!free_.Assign(header_.free)) {
    // Free extents that overlap: the header or its list is damaged.
    disk_ = Header();
    disk_valid_ = false;
    free_.Clear();
    return Status::Corrupt(kCheckPageOutside);
  }
  return Status::Ok();
}

Status Store::BeginRead() {
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  if (in_update_ || in_read_) return Status::Ok();
  lease_mu_.lock();
  in_read_ = true;
  std::uint64_t now = platform::CoarseTickCount();
  if (lease_) {
    if (now - lease_start_ < kLeaseMaxAgeMs) {
      lease_used_ = now;
      return Status::Ok();
    }
    // Give a waiting updater its turn before reading on.
    DropLeaseLocked();
  }
  // Clean pages are dropped once they take roughly the budget's memory:
  // first the leaves, keeping the index pages every search passes through.
  // The default budget holds the decoded pages of a file of about a million
  // records, so that work spread over the whole file does not read and
  // decode every page again and again.
  if (cache_bytes_ > options_.cache_budget) EvictLeaves();
  if (cache_bytes_ > options_.cache_budget) DropCache();
  bool slot = false;
  if (shared_ && !slot_held_) {
    using platform::LockMode;
    // Pass the writer-intent byte: an updater waiting for the slots holds it.
    // The limit is measured on the steady clock in full precision: a whole
    // millisecond count would let a wait end up to a millisecond early.
    const unsigned limit = options_.wait_limit_ms;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(limit);
    int rc;
    while ((rc = platform::LockRange(file_, kIntentByte, 1, LockMode::kShared,
                                     options_.wait_slot && !limit)) != 0 &&
           options_.wait_slot && limit && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (rc != 0) {
      EndRead();
      return Status::Error(kErrAccessDenied);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    unsigned remaining = limit == 0 ? 0 : left > 0 ? static_cast<unsigned>(left) : 1;
    Status s = TakeSlot(options_.wait_slot, remaining);
    platform::UnlockRange(file_, kIntentByte, 1);
    if (!s.ok()) {
      EndRead();
      return Status::Error(kErrAccessDenied);
    }
    slot = true;
  }
  Status s = RefreshHeader();
  if (s.ok() && slot && LeaseKeeper::Get().Add(this)) {
    lease_ = true;
    lease_start_ = lease_used_ = now;
  } else if (slot) {
    platform::UnlockRange(file_, kLockBase + slot_, 1);
  }
  if (!s.ok()) EndRead();
  return s;
}

void Store::EndRead() {
  if (in_update_ || !in_read_) return;
  in_read_ = false;
  lease_mu_.unlock();
}

// ---------------------------------------------------------------- transactions

Status Store::ResolvePrepared(const Header& disk, Header* effective) {
  // A version 3 transaction may have put its record past the committed end.
  std::uint32_t limit = disk.committed_end;
  if (disk.version >= 3) limit = std::max(limit, disk.written_end);
  if (PageOffset(disk.prepared_page) + 4 * kGrid > limit) return Status::Corrupt(kCheckPageOutside);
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
    if (next.overflow_page != kNoPage) {
      s = ReadOverflow(&next);
      if (!s.ok()) return s;
    }
    *effective = next;
  } else {
    // Dropped: the committed tree stays. A version 3 header still lists as
    // free everything the transaction wrote (or it lies past the end);
    // older versions had taken those units out of the free space.
    *effective = disk;
    if (disk.version < 3) effective->lost_units += disk.prepared_units;
    effective->written_end = effective->committed_end;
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
  if (Node* cached = nodes_.find(id)) {
    *node = cached;
    return Status::Ok();
  }
  if (IsTemp(id)) return Status::Corrupt(kCheckPageHeader);
  Node fresh;
  Status s = LoadPage(id, &fresh, expect);
  if (!s.ok()) return s;
  cache_bytes_ += std::size_t(fresh.units) * kGrid * 3;
  *node = nodes_.put(id, std::move(fresh));
  return Status::Ok();
}

std::uint32_t Store::NewNode(Page page) {
  std::uint32_t id = next_temp_++;
  if (next_temp_ == kNoPage) next_temp_ = kTempBase;
  Node n;
  n.page = std::move(page);
  n.dirty = true;
  nodes_.put(id, std::move(n));
  ++dirty_count_;
  ++generation_;
  return id;
}

std::uint32_t Store::MakeDirty(std::uint32_t id) {
  Node* n = nodes_.find(id);
  if (n->dirty) return id;
  pending_.push_back({id, n->units});
  Page page = std::move(n->page);
  nodes_.erase(id);
  return NewNode(std::move(page));
}

void Store::Discard(std::uint32_t id) {
  Node* n = nodes_.find(id);
  if (!n) return;
  if (!n->dirty)
    pending_.push_back({id, n->units});
  else
    --dirty_count_;
  nodes_.erase(id);
  ++generation_;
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
      path->push_back({id, 0, n});
      return Status::Ok();
    }
    if (n->page.entries.empty()) return Status::Corrupt(kCheckPageHeader);
    std::size_t i = ChildFor(n->page, key, SearchStamp());
    path->push_back({id, i, n});
    expect = n->page.level - 1;
    sum = ChildSum(n->page, i);
    id = n->page.refs[i];
  }
  return Status::Ok();
}

// A record entry's key part: the table's number, the record kind and the
// record number (most significant byte first).
constexpr std::size_t kRecordKeySize = 9;
// Record numbers beyond this are looked up through the tree only (the
// directory grows with the highest number it holds).
constexpr std::uint32_t kDirectoryLimit = 1u << 24;

Store::RecordSlot* Store::RecordSlotFor(std::string_view key, bool make) {
  if (key.size() != kRecordKeySize || static_cast<std::uint8_t>(key[4]) != kKindRecord) return nullptr;
  std::uint32_t record = GetBE32(key.data() + 5);
  if (record >= kDirectoryLimit) return nullptr;
  std::string_view table = key.substr(0, 4);
  RecordDirectory* dir = nullptr;
  for (RecordDirectory& d : directories_)
    if (d.table == table) dir = &d;
  if (!dir) {
    if (!make) return nullptr;
    directories_.push_back({std::string(table), {}});
    dir = &directories_.back();
  }
  if (record >= dir->slots.size()) {
    if (!make) return nullptr;
    dir->slots.resize(std::max<std::size_t>(record + 1, dir->slots.size() * 3 / 2));
  }
  return &dir->slots[record];
}

void Store::RememberRecords(const Page& leaf) {
  for (const Entry& e : leaf.entries) {
    if (RecordSlot* slot = RecordSlotFor(e.key(), true)) {
      slot->entry = &e;
      slot->bytes = e.bytes.data();
      slot->size = static_cast<std::uint32_t>(e.bytes.size());
      slot->generation = generation_;
    }
  }
}

const Entry* Store::PeekNext(std::size_t ahead) {
  if (cursor_.generation != generation_ || cursor_.leaf == kNoPage) return nullptr;
  const Node* leaf = nodes_.find(cursor_.leaf);
  if (!leaf || cursor_.index + ahead >= leaf->page.entries.size()) return nullptr;
  return &leaf->page.entries[cursor_.index + ahead];
}

void Store::PrefetchRecord(std::string_view key, bool slot_only) {
  RecordSlot* slot = RecordSlotFor(key, false);
  if (!slot) return;
  if (slot_only) {
    __builtin_prefetch(slot);
  } else if (slot->generation == generation_ && slot->bytes) {
    __builtin_prefetch(slot->bytes);
    __builtin_prefetch(slot->bytes + 64);
  }
}

// Within a read bracket: the cached entry with key part `key`, or null.
Status Store::Find(std::string_view key, const Entry** entry) {
  *entry = nullptr;
  RecordSlot* slot = RecordSlotFor(key, false);
  if (slot && slot->generation == generation_ && slot->entry && slot->entry->key() == key) {
    *entry = slot->entry;
    return Status::Ok();
  }
  std::vector<PathStep>& path = scratch_;
  Status s = Descend(key, &path);
  if (s.ok() && !path.empty()) {
    const Page& leaf = path.back().node->page;
    std::size_t at = Bound(leaf, key, false, SearchStamp());
    if (at < leaf.entries.size() && leaf.entries[at].key() == key) *entry = &leaf.entries[at];
    // Outside an update the leaf stays as it is until the next change: note
    // its records for the lookups that follow. (Within one every insert
    // changes the generation, so the work would be lost.)
    if (!in_update_ && key.size() == kRecordKeySize && static_cast<std::uint8_t>(key[4]) == kKindRecord)
      RememberRecords(leaf);
  }
  return s;
}

Status Store::Get(std::string_view key, Entry* out, bool* found) {
  *found = false;
  Status s = BeginRead();
  if (!s.ok()) return s;
  const Entry* e = nullptr;
  s = Find(key, &e);
  if (e) {
    if (out) *out = *e;
    *found = true;
  }
  EndRead();
  return s;
}

Status Store::GetData(std::string_view key, std::string* data, bool* found) {
  *found = false;
  Status s = BeginRead();
  if (!s.ok()) return s;
  // A record remembered in the directory: its bytes are all that is touched.
  RecordSlot* slot = RecordSlotFor(key, false);
  if (slot && slot->generation == generation_ && slot->bytes && slot->size >= key.size() &&
      std::memcmp(slot->bytes, key.data(), key.size()) == 0) {
    data->assign(slot->bytes + key.size(), slot->size - key.size());
    *found = true;
    EndRead();
    return s;
  }
  const Entry* e = nullptr;
  s = Find(key, &e);
  if (e) {
    data->assign(e->data());
    *found = true;
  }
  EndRead();
  return s;
}

Status Store::SeekIn(std::string_view key, bool forward, bool inclusive, Entry* out, bool* found) {
  // Descend to the leaf that covers `key`, remembering the way down.
  std::vector<PathStep>& path = scratch_;
  Status s = Descend(key, &path);
  if (!s.ok() || path.empty()) return s;
  std::uint32_t leaf_id = path.back().id;
  Node* n = path.back().node;
  path.pop_back();  // the index pages above the leaf remain
  // Forward: the first entry >= key (> key when exclusive). Backward: the
  // answer is the entry before the first one > key (>= key when exclusive).
  std::size_t pos = Bound(n->page, key, forward != inclusive, SearchStamp());
  // Nothing on this side of the key in this leaf: step to the neighbouring
  // leaf (the next one's first entry, or the previous one's last).
  while (forward ? pos >= n->page.entries.size() : pos == 0) {
    while (!path.empty() &&
           (forward ? path.back().index + 1 >= path.back().node->page.refs.size() : path.back().index == 0))
      path.pop_back();
    if (path.empty()) return Status::Ok();  // the tree's end
    path.back().index += forward ? 1 : std::size_t(-1);
    for (;;) {
      const Page& p = path.back().node->page;
      std::uint8_t level = p.level;
      std::uint32_t id = p.refs[path.back().index];
      s = Load(id, &n, ChildSum(p, path.back().index));
      if (!s.ok()) return s;
      if (n->page.level != level - 1 || (n->page.level > 0 && n->page.entries.empty()))
        return Status::Corrupt(kCheckTreeOrder);
      if (n->page.level == 0) {
        leaf_id = id;
        break;
      }
      if (path.size() > 64) return Status::Corrupt(kCheckTreeOrder);
      path.push_back({id, forward ? 0 : n->page.entries.size() - 1, n});
    }
    pos = forward ? 0 : n->page.entries.size();
  }
  if (!forward) --pos;
  *out = n->page.entries[pos];
  *found = true;
  if (forward) cursor_ = {leaf_id, pos, generation_};
  return Status::Ok();
}

Status Store::Seek(std::string_view key, bool forward, bool inclusive, Entry* out, bool* found) {
  *found = false;
  Status s = BeginRead();
  if (!s.ok()) return s;
  if (root_ != kNoPage) {
    // A scan asks for the entry after the one the last forward seek found:
    // while nothing has changed, that is the next entry of the same leaf.
    bool done = false;
    if (forward && !inclusive && cursor_.generation == generation_ && cursor_.leaf != kNoPage) {
      if (Node* leaf = nodes_.find(cursor_.leaf)) {
        const auto& es = leaf->page.entries;
        if (cursor_.index + 1 < es.size() && es[cursor_.index].key() == key) {
          *out = es[++cursor_.index];
          *found = done = true;
        }
      }
    }
    if (!done) s = SeekIn(key, forward, inclusive, out, found);
  }
  EndRead();
  return s;
}

Status Store::ScanPrefix(std::string_view prefix, const std::function<Status(const Entry&)>& visit) {
  std::string at(prefix);
  bool inclusive = true;
  for (;;) {
    Entry e;
    bool found = false;
    Status s = Seek(at, true, inclusive, &e, &found);
    if (!s.ok()) return s;
    if (!found || e.key().substr(0, prefix.size()) != prefix) return Status::Ok();
    at.assign(e.key());
    inclusive = false;
    s = visit(e);
    if (!s.ok()) return s;
  }
}

Status Store::CountPrefix(std::string_view prefix, std::uint32_t* count) {
  *count = 0;
  return ScanPrefix(prefix, [count](const Entry&) {
    ++*count;
    return Status::Ok();
  });
}

// ---------------------------------------------------------------- updating

Status Store::BeginUpdate() {
  if (!file_.IsOpen()) return Status::Error(kErrNotOpen);
  if (!file_.CanWrite()) return Status::Error(kErrAccessDenied);
  if (in_update_) return Status::Ok();
  ReleaseLease();
  if (shared_) {
    LeaseKeeper::Get().ReleaseOthers(this);
    // Announce the update so that new readers wait behind it, then wait for
    // the readers holding slots to finish.
    if (platform::LockRange(file_, kIntentByte, 1, platform::LockMode::kExclusive, true) != 0)
      return Status::Error(kErrFileSystem);
    Status s = LockKind(2, true);
    platform::UnlockRange(file_, kIntentByte, 1);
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

void Store::DirtyPath(std::vector<PathStep>* path) {
  for (std::size_t d = 0; d < path->size(); ++d) {
    PathStep& step = (*path)[d];
    if (!step.node->dirty) {
      step.id = MakeDirty(step.id);
      step.node = nodes_.find(step.id);
    }
    if (d == 0)
      root_ = step.id;
    else
      (*path)[d - 1].node->page.refs[(*path)[d - 1].index] = step.id;
  }
}

Status Store::Put(Entry entry) {
  return Insert(std::move(entry), true, nullptr);
}

Status Store::Insert(Entry entry, bool replace, bool* existed) {
  if (existed) *existed = false;
  if (!in_update_) return Status::Error(kErrAccessDenied);
  if (entry.bytes.size() > kMaxInsertEntry || entry.key_len > entry.bytes.size() || entry.key_len == 0)
    return Status::Corrupt(kCheckEntryTooLong);
  if (root_ == kNoPage) {
    ++pending_changes_;
    ++generation_;
    Page p;
    p.entries.push_back(std::move(entry));
    root_ = NewNode(std::move(p));
    return Status::Ok();
  }
  std::vector<PathStep>& path = scratch_;
  Status s = Descend(entry.key(), &path);
  if (!s.ok()) return s;
  std::size_t at = Bound(path.back().node->page, entry.key(), false, SearchStamp());
  bool there =
      at < path.back().node->page.entries.size() && path.back().node->page.entries[at].key() == entry.key();
  if (existed) *existed = there;
  if (there && !replace) return Status::Ok();
  ++pending_changes_;
  ++generation_;
  DirtyPath(&path);
  Page& leaf = path.back().node->page;
  // Keep each separator a lower bound of its subtree.
  for (std::size_t d = 0; d + 1 < path.size(); ++d) {
    Entry& sep = path[d].node->page.entries[path[d].index];
    if (CompareKeys(entry.key(), sep.key()) < 0) {
      sep = SeparatorOf(entry);
      Changed(path[d].node->page);
    }
  }
  std::int64_t grow = static_cast<std::int64_t>(entry.bytes.size());
  if (there) {
    grow -= static_cast<std::int64_t>(leaf.entries[at].bytes.size());
    leaf.entries[at] = std::move(entry);
  } else {
    grow += leaf.level > 0 ? 9 : 5;
    leaf.entries.insert(leaf.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    HeadInserted(leaf, at, leaf.entries[at].key());
  }
  if (leaf.measure_cache >= 0) leaf.measure_cache += grow;
  return FixAfterInsert(path, there ? SIZE_MAX : at);
}

Status Store::FixAfterInsert(std::vector<PathStep>& path, std::size_t at) {
  for (std::size_t d = path.size(); d-- > 0;) {
    Node& n = *path[d].node;
    if (!NeedsSplit(n.page, Measure(n.page))) return Status::Ok();
    std::vector<Page> pieces;
    std::uint8_t level = n.page.level;
    Status s = SplitInto(std::move(n.page), &pieces, at);
    if (!s.ok()) return s;
    std::vector<Entry> seps;
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      seps.push_back(SeparatorOf(pieces[i].entries.front()));
      if (i == 0) {
        path[d].node->page = std::move(pieces[0]);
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
    Page& parent = path[d - 1].node->page;
    std::size_t next = path[d - 1].index + 1;
    parent.entries.insert(parent.entries.begin() + next, seps.begin() + 1, seps.end());
    parent.refs.insert(parent.refs.begin() + next, ids.begin() + 1, ids.end());
    Changed(parent);
    // The parent grew by the new pieces' separators: an append there when
    // the split here was one.
    at = pieces.size() == 2 ? next : SIZE_MAX;
  }
  return Status::Ok();
}

Status Store::Remove(std::string_view key, bool* found) {
  *found = false;
  if (!in_update_) return Status::Error(kErrAccessDenied);
  if (root_ == kNoPage) return Status::Ok();
  std::vector<PathStep>& path = scratch_;
  Status s = Descend(key, &path);
  if (!s.ok()) return s;
  const std::size_t at = Bound(path.back().node->page, key, false, SearchStamp());
  if (at >= path.back().node->page.entries.size() || path.back().node->page.entries[at].key() != key)
    return Status::Ok();
  *found = true;
  ++pending_changes_;
  ++generation_;
  DirtyPath(&path);
  Page& leaf = path.back().node->page;  // the same entries, now in a page of this update
  leaf.entries.erase(leaf.entries.begin() + static_cast<std::ptrdiff_t>(at));
  Changed(leaf);
  return FixAfterRemove(path);
}

Status Store::FixAfterRemove(std::vector<PathStep>& path) {
  for (std::size_t d = path.size() - 1; d > 0; --d) {
    std::uint32_t id = path[d].id;
    Page& parent = path[d - 1].node->page;
    std::size_t idx = path[d - 1].index;
    Page& page = path[d].node->page;
    if (page.entries.empty()) {
      Discard(id);
      parent.entries.erase(parent.entries.begin() + idx);
      parent.refs.erase(parent.refs.begin() + idx);
      Changed(parent);
      continue;
    }
    if (Measure(page) >= kMergeBelow || parent.refs.size() < 2) break;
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
    path[d].node->page = std::move(merged);
    Discard(gone);
    parent.refs[left] = id;
    parent.entries.erase(parent.entries.begin() + right);
    parent.refs.erase(parent.refs.begin() + right);
    Changed(parent);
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
  free_changed_ = true;
  if (free_.Take(units, page)) return true;
  std::uint64_t end = std::uint64_t(end_) + std::uint64_t(units) * kGrid;
  if (end > kEndLimit) return false;
  *page = (end_ - kHeaderSize) / kGrid;
  end_ = static_cast<std::uint32_t>(end);
  high_end_ = std::max(high_end_, end_);
  return true;
}

Status Store::Flush(std::uint32_t id, std::uint32_t* number, std::uint32_t* sum, bool* written) {
  *written = false;
  Node* n = nodes_.find(id);
  if (!n && IsTemp(id)) return Status::Corrupt(kCheckPageHeader);
  if (!n || !n->dirty) {  // a committed page, cached or not
    *number = id;
    return Status::Ok();
  }
  // The measure kept while the page changed must match a fresh count.
  if (n->page.measure_cache >= 0 && n->page.measure_cache != ContentMeasure(n->page))
    return Status::Corrupt(kCheckPageHeader);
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
  n->page.measure_cache = -1;  // index entries may have taken new checksums (keys are as they were)
  std::string image;
  Status s = EncodePage(n->page, 0, &image);
  if (!s.ok()) return s;
  std::uint32_t units = static_cast<std::uint32_t>(image.size() / kGrid), pn;
  if (!Allocate(units, &pn)) return Status::Error(kErrFileSystem);
  Put32(image.data(), static_cast<std::uint32_t>(PageOffset(pn)));
  *sum = Crc32(image.data(), Get16(image.data() + 4));
  *written = true;
  writes_.emplace_back(PageOffset(pn), std::move(image));
  Node clean = std::move(*n);
  clean.dirty = false;
  clean.units = units;
  nodes_.erase(id);
  nodes_.put(pn, std::move(clean));
  --dirty_count_;
  ++generation_;
  *number = pn;
  return Status::Ok();
}

Status Store::BuildNext(Header* next) {
  std::uint32_t root = root_, root_sum = header_.root_sum;
  bool root_written = false;
  writes_.clear();
  Status s = root_ == kNoPage ? Status::Ok() : Flush(root_, &root, &root_sum, &root_written);
  if (s.ok()) s = WritePages();
  writes_.clear();
  if (!s.ok()) return s;
  root_ = root;
  free_changed_ = true;
  // The free-extent list (when the header cannot hold every extent) takes
  // space free in the committed header, reserved before the pages this
  // update replaced become free: those the committed tree still uses.
  // Merging can only lower the estimate.
  std::uint64_t estimate = free_.Count() + pending_.size() + 2;
  std::uint32_t list_page = kNoPage, list_units = 0;
  if (estimate > static_cast<std::uint64_t>(kMaxHeaderExtents)) {
    list_units = OverflowUnits(estimate - kMaxHeaderExtents);
    if (!Allocate(list_units, &list_page)) return Status::Error(kErrFileSystem);
  }
  // Free in the new header: what stayed free, the pages this update replaced
  // and the committed header's list.
  for (const auto& e : pending_)
    if (!free_.Add(e.page, e.units)) return Status::Corrupt(kCheckPageOutside);
  if (header_.overflow_page != kNoPage && !free_.Add(header_.overflow_page, header_.overflow_units))
    return Status::Corrupt(kCheckPageOutside);
  // Space at the tail goes back to the file when there is much of it. A
  // little is kept as free space instead: a file whose size changes at every
  // commit makes every sync write the file system's records too, and pages
  // written over space the file already has are cheaper to make durable.
  auto trim = [this] {
    FreeExtent last;
    std::uint32_t first;
    while (end_ > kHeaderSize && free_.Last(&last) &&
           last.page + last.units == (end_ - kHeaderSize) / kGrid &&
           std::uint64_t(last.units) * 8 >= (end_ - kHeaderSize) / kGrid &&
           free_.TakeTail((end_ - kHeaderSize) / kGrid, &first))
      end_ = static_cast<std::uint32_t>(PageOffset(first));
  };
  trim();
  if (list_page != kNoPage && free_.Count() <= static_cast<std::size_t>(kMaxHeaderExtents)) {
    // The header holds every extent after all: the list's space is free too,
    // unless freeing it makes one extent too many; then the list stays,
    // holding no extent, and its units stay accounted for.
    if (!free_.Add(list_page, list_units)) return Status::Corrupt(kCheckPageOutside);
    trim();
    if (free_.Count() <= static_cast<std::size_t>(kMaxHeaderExtents))
      list_page = kNoPage;
    else if (!free_.TakeRange(list_page, list_units))
      return Status::Corrupt(kCheckPageOutside);
  }
  Header h = header_;
  h.version = kFormatVersion;
  h.free = free_.Extents();
  h.root = root_;
  h.root_sum = root_ == kNoPage ? 0 : root_sum;
  h.committed_end = h.written_end = std::max(end_, kHeaderSize);
  h.prepared_page = h.prepared_units = h.txn = 0;
  h.counter = header_.counter + 1;
  h.overflow_page = kNoPage;
  h.overflow_count = h.overflow_sum = h.overflow_units = 0;
  if (list_page != kNoPage) {
    std::vector<FreeExtent> rest(h.free.begin() + kMaxHeaderExtents, h.free.end());
    std::uint32_t sum = 0;
    std::string image = EncodeOverflow(rest, list_page, list_units, &sum);
    if (image.size() != std::size_t(list_units) * kGrid) return Status::Corrupt(kCheckPageHeader);
    s = WriteRaw(PageOffset(list_page), image.data(), image.size());
    if (!s.ok()) return s;
    h.overflow_page = list_page;
    h.overflow_count = static_cast<std::uint32_t>(rest.size());
    h.overflow_sum = sum;
    h.overflow_units = list_units;
  }
  *next = std::move(h);
  return Status::Ok();
}

// Writes the page images Flush collected, joining neighbours into larger
// writes.
Status Store::WritePages() {
  std::sort(writes_.begin(), writes_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  constexpr std::size_t kJoinLimit = std::size_t(4) << 20;
  std::string run;
  std::uint64_t run_at = 0;
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    auto& [at, image] = writes_[i];
    if (!run.empty() && (run_at + run.size() != at || run.size() + image.size() > kJoinLimit)) {
      Status s = WriteRaw(run_at, run.data(), run.size());
      if (!s.ok()) return s;
      run.clear();
    }
    if (run.empty()) run_at = at;
    run += image;
    std::string().swap(image);
  }
  return run.empty() ? Status::Ok() : WriteRaw(run_at, run.data(), run.size());
}

Status Store::ReadOverflow(Header* h) {
  std::uint32_t units = h->overflow_units;
  if (PageOffset(h->overflow_page) + std::uint64_t(units) * kGrid > h->committed_end)
    return Status::Corrupt(kCheckPageOutside);
  std::string image(std::size_t(units) * kGrid, '\0');
  std::size_t got = 0;
  Status s = ReadRaw(PageOffset(h->overflow_page), image.data(), image.size(), &got);
  if (!s.ok()) return s;
  if (got < image.size()) return Status::Corrupt(kCheckPageOutside);
  return ParseOverflow(image, h);
}

Status Store::WriteHeader(Header* h) {
  SerializeHeader(h);
  Status s = WriteRaw(0, h->raw, kHeaderSize);
  if (s.ok() && file_.Sync() != 0) s = Status::Error(kErrFileSystem);
  if (s.ok()) {
    header_ = *h;
    disk_ = *h;
    disk_valid_ = true;
    header_pending_ = false;
  }
  return s;
}

void Store::EndUpdate() {
  root_ = header_.root;
  end_ = header_.committed_end;
  if (free_changed_ && !free_.Assign(header_.free)) free_.Clear();  // damage: the next read reports it
  free_changed_ = false;
  pending_.clear();
  pending_changes_ = 0;
  allocated_units_ = 0;
  high_end_ = 0;
  in_update_ = false;
  // Temporary ids start again once no dirty node holds one.
  if (dirty_count_ == 0) next_temp_ = kTempBase;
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
    // The live header keeps the committed tree, free space and list: what
    // this update wrote lies in that free space or past the committed end,
    // up to offset 10. Nobody reuses it before the outcome is known, since
    // every reader and updater settles a prepared header first; dropping the
    // transaction then frees everything it wrote, with nothing lost.
    Header h = header_;
    h.version = kFormatVersion;
    h.written_end = std::max({header_.committed_end, high_end_, end_});
    h.prepared_page = block;
    h.prepared_units = std::max<std::uint32_t>(allocated_units_, 4);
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
    h.written_end = h.committed_end;
    h.prepared_page = h.prepared_units = h.txn = 0;
    DropCache();
  }
  h.counter = header_.counter + 1;
  Status s = WriteHeader(&h);
  if (!s.ok()) DropCache();
  // A committed outcome lists exactly the free space built for it.
  if (s.ok() && commit) free_changed_ = false;
  // Whatever lies past the end in force is no part of the file.
  if (s.ok() && file_.Size() > static_cast<std::int64_t>(h.committed_end)) file_.Truncate(h.committed_end);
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
        disk_valid_ = true;
        header_pending_ = false;
        free_changed_ = false;  // free_ is what BuildNext listed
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
    // When the header cannot be written back, the file keeps its prepared
    // header: every reader asks the control file, which holds no commit for
    // the transaction, and drops it just the same. The update ends either way.
    (void)FinishPrepared(false);
    return;
  }
  // Dirty pages are dropped, and so is everything else cached: after a
  // failed commit some clean entries may name pages written but never
  // committed.
  DropCache();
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
  if (header_.overflow_page != kNoPage)
    mark(header_.overflow_page, header_.overflow_units, 1,
         "free-extent list at page " + std::to_string(header_.overflow_page));
  facts->list_units = header_.overflow_units;
  facts->version = header_.version;
  {
    std::int64_t size = file_.Size();
    if (size > static_cast<std::int64_t>(header_.committed_end))
      facts->past_end = static_cast<std::uint64_t>(size) - header_.committed_end;
  }

  std::string last_key;
  bool have_last = false;
  bool unreadable = false;  // a page whose size is unknown: the space count cannot add up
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
      unreadable = true;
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
  facts->free_extents = static_cast<std::uint32_t>(header_.free.size());
  std::uint32_t unaccounted = 0;
  for (auto o : owner)
    if (!o) ++unaccounted;
  // Units no page or extent claims must be exactly those the header records
  // as lost (older versions also counted a prepared transaction's).
  std::uint32_t expected = header_.lost_units + (header_.version < 3 ? header_.prepared_units : 0);
  if (unaccounted != expected && !unreadable)
    problems->push_back("space: " + std::to_string(unaccounted) + " units of 256 bytes belong to nothing (" +
                        std::to_string(header_.lost_units) + " recorded as lost)");
  EndRead();
  return Status::Ok();
}

}  // namespace sums::data::brv
