// The page store: one data file, its header, its entry tree and its locks.
//
// A Store owns the open file, the header last read, a cache of decoded pages
// and, during an update, the pages changed by it. All entries of all tables of
// the file live in one balanced tree ordered by key part (format.h).
//
// DURABILITY. A commit never overwrites a page the committed tree refers to:
//   I1. Changed pages are written to space that is free in the committed
//       header (its free extents) or lies beyond its allocated end.
//   I2. The file is synced after those writes and before the header write.
//   I3. The header (root, free extents, allocated end at offsets 6 and 10,
//       change counter + 1, checksum) is then written in one 512-byte write at
//       offset 0 and synced. That write is the commit point.
//   I4. Pages the new tree no longer uses become free only in the new header,
//       so until the commit point the old tree is intact on disk.
// A crash before I3 completes leaves the old header and the old tree; after
// it, the new ones. A torn header fails its checksum and is reported as
// corruption, never read as valid.
//
// DAMAGE. Every page is covered by a CRC-32 of its stored bytes, kept by its
// parent (as the data of the parent's index entry for it) or, for the root,
// by the header; the header carries its own. A page read from disk is
// checked before it is decoded, so a flipped byte anywhere is found, not
// read as data.
//
// FREE SPACE. Every unit of the file is in the committed tree, free, or (in
// files written by older versions) counted as lost in the header. The store
// keeps the free extents indexed by position and size (free_space.h);
// allocation takes the smallest that fits, and space at the tail goes back
// to the file. Free extents beyond the 48 the header holds go to the
// free-extent list, which each commit writes anew, together with its pages
// and before its header, into space the committed header has free (or past
// its end); the old list is free in the new header. A crash before the header
// write therefore leaves the old header with its old list intact, and no unit
// is ever both free and in use: the same rule as for pages (I1-I4).
//
// CACHE. Pages read are kept decoded until the header shows another
// program's commit or they pass 512 MiB (at the start of a read: the leaves
// first, then, if that is not enough, everything).
// While the store changes a page it keeps the page's content measure and
// search heads in step, or drops them to be worked out again.
// A read that looks a record entry up (the key part a table number, the
// record kind and a record number) remembers where every record entry of the
// leaf it reached sits, in a directory by record number, so that the next
// lookup of any of them (a walk through a key reads records in no order)
// goes straight to the cached entry instead of down the tree. Each place is
// tagged with the generation it was seen in and trusted only while nothing
// has changed since.
//
// SHARING. Processes co-ordinate through byte-range locks from offset
// 0x80000000 (lock.h): kind 0 the file byte at +1023, kind 1 a reader slot at
// +s (0..1022), kind 2 all slots +0..+1022, record n at +1024+(n+1). A reader
// takes a slot, reads the header (dropping its cache when the header
// changed), reads pages and keeps the slot as a READ LEASE: while it holds
// the slot no other process can commit, so the header and the cached pages
// stay valid and the next read needs no lock call and no header read. A lease
// ends when it is older than kLeaseMaxAge at the start of a read, when it has
// been idle for kLeaseIdle (a process-wide keeper thread releases it, so an
// idle program never holds up writers), when this store begins an update,
// and at close. An updater first takes the writer-intent byte (exclusive) at
// 0x200000004, then all slots, which waits for every reader to finish, and
// keeps the slots until it commits or rolls back; a reader starting a lease
// passes through the intent byte (shared) first, so a waiting writer is not
// overtaken by new leases. Sharing modes of OPEN are enforced with four
// shared-lock bytes at 0x200000000 (far past every other region): "opened for
// read", "opened for write", "denies read", "denies write"; an open fails
// with 5 when its wishes conflict with a byte another open file holds.
//
// Thread-safety: a Store is used by one thread at a time; the lease keeper
// thread touches only the lease, under the store's lease mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/brv/format.h"
#include "data/brv/free_space.h"
#include "platform/file.h"

namespace sums::data::brv {

// Error numbers posted by the store (runtime's numbers).
enum StoreError : int {
  kErrNotFound = 2,
  kErrAccessDenied = 5,
  kErrNoRecord = 33,
  kErrInvalidDataFile = 36,
  kErrNotOpen = 37,
  kErrDuplicateKey = 40,
  kErrHeld = 43,
  kErrNoCreate = 54,
  kErrChanged = 89,
  kErrFileSystem = 90,
  kErrInvalidPassword = 386,
};

inline constexpr std::uint64_t kLockBase = 0x80000000ull;
inline constexpr std::uint32_t kSlotCount = 1023;
inline constexpr std::uint64_t kShareBase = 0x200000000ull;
inline constexpr std::uint64_t kIntentByte = kShareBase + 4;
// Read lease limits (see SHARING).
inline constexpr std::chrono::milliseconds kLeaseMaxAge{20};
inline constexpr std::chrono::milliseconds kLeaseIdle{5};
// Largest entry the store accepts: a page holding just this entry never
// needs a split and fits the page limit.
inline constexpr std::uint32_t kMaxInsertEntry = kMaxStoredPage - kPageHeaderSize - 5;

struct StoreOptions {
  int access = 2;           // 0 read, 1 write, 2 read and write (others: read)
  int sharing = 0x40;       // 0x00/0x40 share all, 0x10 nothing, 0x20 read, 0x30 write
  bool create = false;      // create the file anew
  std::string owner;        // password of an encrypted file ("" none)
  bool wait_slot = true;    // wait for a reader slot (false: answer 5)
  unsigned slot_start = 0;  // where the reader slot search starts (mod 1023)
  // A new file (create where none exists) takes its name when Publish is
  // called, instead of as soon as its header is written.
  bool publish_later = false;
  // With wait_slot: how long a read waits for an updating program's commit
  // before it answers 5 (0: as long as it takes).
  unsigned wait_limit_ms = 0;
  // Decoded pages kept in memory before the cache is thinned (see CACHE).
  std::size_t cache_budget = std::size_t(512) << 20;
};

// Facts for `sumstool brv info`.
struct StoreFacts {
  std::int32_t counter = 0;
  std::uint32_t committed_end = 0, written_end = 0;
  std::uint32_t root = kNoPage;
  std::uint32_t pages = 0, depth = 0, entries = 0;
  std::uint32_t used_units = 0, free_units = 0, lost_units = 0;
  std::uint32_t free_extents = 0;  // of which those beyond 48 are in the free-extent list
  std::uint32_t list_units = 0;    // units the free-extent list occupies
  std::uint64_t past_end = 0;      // bytes of the file past the allocated end (an interrupted commit's)
  std::uint16_t version = 0;
  bool encrypted = false;
};

class Cipher;

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (or with options.create, creates anew) the file. On failure the
  // store stays closed and the error is returned: OS errors as FileError,
  // 36 for a header that is short or lacks the signature, 386 for a wrong
  // OWNER, 5 for a sharing conflict.
  //
  // A file created where none existed is built under a temporary name in the
  // same directory and takes its own name only through Publish, so that a
  // crash never leaves a half-made file under it; Close without Publish
  // removes it. Creating over an existing file empties that file in place
  // (its sharing rules are checked first) and needs no Publish.
  Status Open(const std::string& path, const StoreOptions& options);
  // Gives a newly created file its name (never replacing a file that
  // appeared there meanwhile: 5). Nothing to do for other files.
  Status Publish();
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  bool Writable() const { return file_.CanWrite(); }
  const std::string& Path() const { return path_; }

  // ---- reading (outside an update each call is its own read bracket) ----
  // Finds the entry whose key part equals `key` (copied to *out unless out
  // is null: a test for existence).
  Status Get(std::string_view key, Entry* out, bool* found);
  // The same, copying only the entry's data.
  Status GetData(std::string_view key, std::string* data, bool* found);
  // Positions relative to `key`: forward gives the first entry whose key is
  // >= key (> key when !inclusive), backward the last one <= key (< key).
  Status Seek(std::string_view key, bool forward, bool inclusive, Entry* out, bool* found);

  // The entry `ahead` places after the one the last forward Seek found,
  // while it is still in place (what the next steps of a scan will read), or
  // null. A hint: it takes no read bracket, so it may be older than another
  // program's commit.
  const Entry* PeekNext(std::size_t ahead = 1);
  // Asks the processor to start fetching the bytes of the record entry with
  // key part `key` when the directory knows where it is (see CACHE), or with
  // `slot_only` the directory's place for it, so that a lookup of it soon
  // after does not wait for memory. Changes nothing.
  void PrefetchRecord(std::string_view key, bool slot_only = false);

  // Visits, in key order, every entry whose key part starts with `prefix`
  // ("" for all). Each is found by a seek from the one before, so `visit`
  // may change the store. `visit` returns Ok to go on; any other status ends
  // the walk and is returned.
  Status ScanPrefix(std::string_view prefix, const std::function<Status(const Entry&)>& visit);
  // The number of entries whose key part starts with `prefix`.
  Status CountPrefix(std::string_view prefix, std::uint32_t* count);

  // ---- updating ----
  // Starts an update: takes all reader slots (waiting) when the file is
  // shared and refreshes the header. Fails with 5 without write access.
  Status BeginUpdate();
  bool InUpdate() const { return in_update_; }
  // A number that changes whenever an entry may have changed (this store's
  // changes, another program's commit seen, the cache dropped).
  std::uint64_t Generation() const { return generation_; }
  // Inserts the entry or replaces the one with the same key part.
  Status Put(Entry entry);
  // Inserts the entry; when one with the same key part exists, replaces it
  // if `replace`, else changes nothing. *existed (optional) tells which.
  Status Insert(Entry entry, bool replace, bool* existed);
  // Removes the entry with key part `key`; *found tells whether there was one.
  Status Remove(std::string_view key, bool* found);
  // Commits the update (see DURABILITY) and ends it. On a write or sync
  // failure the update is rolled back and 90 returned.
  Status Commit();
  // Drops the update's changes and ends it.
  void Rollback();
  // Transactions over several files (two steps). Prepare writes the
  // update's pages and a record of the new header to free space and marks the
  // live header as prepared for transaction `txn` of control file `control`,
  // keeping the old tree in force and the update (and its locks) open.
  // FinishPrepared makes the new header live (commit) or drops it; Commit
  // and Rollback of a prepared update do the same. A program that finds a
  // prepared header (after a crash) asks the control file: an entry for the
  // transaction with the data "C" means it reached its commit point and the
  // new header is taken; anything else drops it.
  Status Prepare(std::uint32_t txn, const std::string& control);
  Status FinishPrepared(bool commit);
  bool Prepared() const { return prepared_; }
  // Looks the transaction up in control file `control` (waiting while a
  // committing program holds it).
  static Status TransactionCommitted(const std::string& control, std::uint32_t txn, bool* committed);

  // Number of changes made in the current update.
  std::uint32_t PendingChanges() const { return pending_changes_; }
  // Number of pages changed in memory by the current update and not yet written.
  std::uint32_t DirtyPages() const { return dirty_count_; }

  // Ends a read lease now (the slot is released unless LockKind(1) holds it).
  void ReleaseLease();
  bool HasLease() const { return lease_; }

  // ---- locks ----
  // Record lock for record n; `wait` blocks. 5 when held by another.
  Status LockRecord(std::uint32_t n, bool wait);
  void UnlockRecord(std::uint32_t n);
  // Region locks by kind (0 file byte, 1 reader slot, 2 all slots).
  Status LockKind(int kind, bool wait);
  void UnlockKind(int kind);
  unsigned Slot() const { return slot_; }

  // ---- inspection ----
  // Walks the whole tree and free space. Appends one line per problem to
  // *problems; never halts. `visit` (optional) sees every leaf entry in order.
  Status Verify(std::vector<std::string>* problems, StoreFacts* facts,
                const std::function<void(const Entry&)>& visit = {});
  std::int32_t Counter() const { return header_.counter; }

 private:
  struct Node {
    Page page;
    std::uint32_t units = 0;  // 256-byte units on disk (clean nodes)
    bool dirty = false;
  };
  // Cached nodes by id, for direct lookup: committed pages by page number,
  // dirty ones by temporary id (counted from 0x80000000), each side in
  // chunks of 4096 slots allocated as needed. A node stays at its address
  // until it is erased.
  class NodeTable {
   public:
    Node* find(std::uint32_t id) const;
    Node* put(std::uint32_t id, Node&& node);
    void erase(std::uint32_t id);
    void clear();
    // Erases the committed-page nodes `drop` answers true for.
    void EraseIf(const std::function<bool(const Node&)>& drop);

   private:
    static constexpr unsigned kChunkBits = 12;
    using Chunk = std::array<std::unique_ptr<Node>, std::size_t(1) << kChunkBits>;
    std::unique_ptr<Node>* slot(std::uint32_t id, bool make);
    std::vector<std::unique_ptr<Chunk>> pages_, temps_;
  };
  struct PathStep {
    std::uint32_t id;
    std::size_t index;  // child index taken (index nodes)
    Node* node;         // the cached node (stable: nodes are not erased during a walk)
  };
  friend class LeaseKeeper;

  Status BeginRead();
  void EndRead();
  // Takes a reader slot; with `wait`, waits until one is free or, when
  // `limit_ms` is not 0, until that time has passed.
  Status TakeSlot(bool wait, unsigned limit_ms = 0);
  Status Find(std::string_view key, const Entry** entry);
  Status RefreshHeader();
  Status ReadRaw(std::uint64_t offset, void* buf, std::size_t size, std::size_t* got);
  Status WriteRaw(std::uint64_t offset, const void* buf, std::size_t size);
  // Pages read from disk are checked against `expect` (the checksum their
  // parent or the header records; -1 no check, -2 missing).
  Status Load(std::uint32_t id, Node** node, std::int64_t expect);
  Status LoadPage(std::uint32_t number, Node* node, std::int64_t expect);
  // The stamp under which pages keep search heads: changes whenever the
  // cache is dropped; every change of a page's keys either keeps its heads
  // in step or drops them.
  std::uint64_t SearchStamp() const { return heads_epoch_; }
  std::int64_t RootSum() const { return root_ == header_.root ? std::int64_t(header_.root_sum) : -1; }
  std::uint32_t MakeDirty(std::uint32_t id);
  void Discard(std::uint32_t id);
  std::uint32_t NewNode(Page page);
  Status Descend(std::string_view key, std::vector<PathStep>* path);
  // Makes every page of the path one of this update's (it cannot fail).
  void DirtyPath(std::vector<PathStep>* path);
  // `at` is where the entry went in the leaf; an entry appended after the
  // last of its kind splits the page there instead of in the middle, so that
  // ascending inserts fill pages.
  Status FixAfterInsert(std::vector<PathStep>& path, std::size_t at);
  Status FixAfterRemove(std::vector<PathStep>& path);
  Status Flush(std::uint32_t id, std::uint32_t* number, std::uint32_t* sum, bool* written);
  bool Allocate(std::uint32_t units, std::uint32_t* page);
  Status SeekIn(std::string_view key, bool forward, bool inclusive, Entry* out, bool* found);
  Status SetupCipher(bool creating);
  Status BuildNext(Header* next);
  Status WritePages();
  Status ReadOverflow(Header* h);
  void DropCache();
  void EvictLeaves();
  void DropLeaseLocked();
  bool ReleaseIfIdle(std::uint64_t now);
  Status WriteHeader(Header* h);
  void EndUpdate();
  Status ResolvePrepared(const Header& disk, Header* effective);
  Status CheckSharing();

  platform::File file_;
  std::string path_;
  std::string publish_to_;  // the name a new file takes at Publish ("" none)
  StoreOptions options_;
  bool shared_ = true;
  Header header_;  // the header in force (after resolving a prepared one)
  Header disk_;    // the header as last read or written
  bool disk_valid_ = false;
  NodeTable nodes_;
  std::uint32_t next_temp_ = 0x80000000u;
  bool in_update_ = false;
  bool in_read_ = false;
  bool header_pending_ = false;  // a new, empty file whose header is still to be written
  std::uint32_t root_ = kNoPage;
  std::uint32_t end_ = kHeaderSize;
  FreeSpace free_;                   // free as of the committed header, minus allocations
  bool free_changed_ = false;        // free_ no longer matches header_.free
  std::vector<FreeExtent> pending_;  // freed by this update
  std::uint32_t pending_changes_ = 0;
  std::uint32_t allocated_units_ = 0;  // units allocated by this update
  std::uint32_t high_end_ = 0;         // highest allocated end reached by this update
  bool prepared_ = false;
  bool resolve_pending_ = false;  // header_ is a resolved outcome not yet written
  Header prepared_next_;
  unsigned slot_ = 0;
  bool slot_held_ = false, all_held_ = false, byte_held_ = false;
  std::unique_ptr<Cipher> cipher_;
  std::vector<PathStep> scratch_;   // the path Descend fills for Find, SeekIn, Insert and Remove (never nested)
  std::vector<std::pair<std::uint64_t, std::string>> writes_;  // page images a commit writes
  std::uint32_t dirty_count_ = 0;   // dirty nodes in nodes_
  std::size_t cache_bytes_ = 0;     // rough size of the clean pages read into nodes_
  std::uint64_t generation_ = 0;    // changes whenever a cached node may have changed or gone
  std::uint64_t heads_epoch_ = 0;   // changes whenever the cache is dropped
  // The record directory (see CACHE): per table, where its record entries
  // sit among the cached leaves, by record number.
  // The entry's bytes are kept rather than the entry itself: a lookup then
  // touches only the bytes it returns.
  struct RecordSlot {
    const Entry* entry = nullptr;
    const char* bytes = nullptr;
    std::uint32_t size = 0;
    std::uint64_t generation = ~std::uint64_t(0);
  };
  struct RecordDirectory {
    std::string table;  // the table's 4-byte number as it leads its entries
    std::vector<RecordSlot> slots;
  };
  // The slot for `key` when it is a record entry's key part (else null);
  // `make` adds the table's directory and grows it as needed.
  RecordSlot* RecordSlotFor(std::string_view key, bool make);
  // Notes where the leaf's record entries sit.
  void RememberRecords(const Page& leaf);
  std::vector<RecordDirectory> directories_;
  // Where the last forward Seek ended, so that the next Seek from that entry
  // (a scan) continues in the same leaf without a descent.
  struct Cursor {
    std::uint32_t leaf = kNoPage;
    std::size_t index = 0;
    std::uint64_t generation = 0;
  } cursor_;
  // The read lease (see SHARING).
  std::mutex lease_mu_;
  bool lease_ = false;
  bool read_locked_ = false;  // lease_mu_ held by the current read bracket
  std::uint64_t lease_start_ = 0, lease_used_ = 0;  // coarse milliseconds
  std::uint64_t device_ = 0, inode_ = 0;             // which file (for leases of this process)
};

}  // namespace sums::data::brv
