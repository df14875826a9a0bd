#include "data/brv/brevane.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "data/brv/table.h"
#include "data/brv/txn_control.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "runtime/charset.h"

namespace sums::data::brv {

namespace {

// STREAM commits after this many operations, or earlier when the changed
// pages held in memory pass kStreamCommitPages (about 16 MiB of pages): the
// bound on pending changes is what the update keeps in memory.
constexpr std::uint32_t kStreamCommitOps = 5000;
constexpr std::uint32_t kStreamCommitPages = 4096;

std::mutex g_tcf_mutex;
std::string g_tcf;  // the process's TCF setting ("" default)

std::int64_t Hundredths() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration_cast<milliseconds>(steady_clock::now() - start).count() / 10;
}

std::string UpperText(std::string s) {
  for (auto& c : s) c = static_cast<char>(charset::ToUpper(static_cast<std::uint8_t>(c)));
  return s;
}

// Per-declaration state of an open native file.
struct BrevaneFile : DriverFileData {
  Store store;
  Table table;
  bool open = false;
  std::string os_file, table_name;
  // Processing sequence: 0 none, 1 record order, 2 key order.
  int seq = 0;
  std::size_t seq_key = 0;
  std::string seq_at;          // entry key the sequence stands at (or starts from)
  bool seq_fresh = true;       // nothing read since SET/RESET: the start itself may be read
  bool seq_from_ends = false;  // SET without a value: NEXT from the start, PREVIOUS from the end
  std::uint32_t current = 0;   // current record (0 none)
  std::uint32_t held = 0;      // record whose lock byte this declaration holds (0 none)
  bool watching = false;
  std::string watched_image;
  MemoImages watched_memos;
  int hold_seconds = 0;  // HOLDfilesec time-out; -1 no limit
  bool stream = false;
  std::uint32_t stream_ops = 0;
  unsigned recover_seconds = 10;  // how long a read waits for a commit (SEND "RECOVER=")
  bool logout = false;
  bool nomemo = false;
  bool skip_held = false;  // NEXT and PREVIOUS pass held records (SEND "SKIPHELD")
  // Second descriptor of the file, opened on the first record lock of a
  // table other than the file's first: it carries those tables' record locks
  // (see LockRecordOf).
  platform::File lock_file;
  // Buffers of the record read last (kept to spare a scan an allocation per record).
  std::string read_image;
  MemoImages read_memos;
};

// Record locks. Two tables of one file number their records alike, so each
// table locks its own bytes. The file's first table (number 1) locks record n
// at 0x80000000 + 1024 + (n + 1) through its store, as files of one table
// always have. Table t >= 2 locks record n at 0x200000000 + (t - 1) * 2^32 +
// (n + 1): above the sharing marks (0x200000000 .. +3) and above every record
// byte of table 1 (at most 0x180000400), one 4 GiB band per table, so no two
// tables and no other lock region ever share a byte (table numbers stay below
// 2^24, so the highest byte stays far inside a 64-bit offset). The store
// offers locks only at table 1's offsets, so those tables lock through a
// second descriptor of the same file: byte-range locks belong to the open
// file, so it excludes every other open of the file, in this process or
// another, exactly as the store's own descriptor would, and closing it
// releases them.
constexpr std::uint64_t kTableLockBand = 0x100000000ull;

std::uint64_t TableRecordLockByte(std::uint32_t table, std::uint32_t record) {
  return kShareBase + std::uint64_t(table - 1) * kTableLockBand + std::uint64_t(record) + 1;
}

Status LockRecordOf(BrevaneFile& d, std::uint32_t record, bool wait) {
  if (d.table.number() <= 1) return d.store.LockRecord(record, wait);
  if (!d.lock_file.IsOpen()) {
    platform::FileOpenOptions fo;
    fo.access = d.store.Writable() ? platform::FileAccess::kReadWrite : platform::FileAccess::kRead;
    if (d.lock_file.Open(d.store.Path(), fo) != 0) return Status::Error(kErrFileSystem);
  }
  int rc = platform::LockRange(d.lock_file, TableRecordLockByte(d.table.number(), record), 1,
                               platform::LockMode::kExclusive, wait);
  return rc == 0 ? Status::Ok() : Status::Error(rc == 5 ? kErrAccessDenied : kErrFileSystem);
}

void UnlockRecordOf(BrevaneFile& d, std::uint32_t record) {
  if (d.table.number() <= 1) {
    d.store.UnlockRecord(record);
  } else if (d.lock_file.IsOpen()) {
    platform::UnlockRange(d.lock_file, TableRecordLockByte(d.table.number(), record), 1);
  }
}

BrevaneFile* Data(DriverState& state) {
  return static_cast<BrevaneFile*>(state.driver_data.get());
}

// The process's transaction: the files LOGOUT added, with their states.
// Operations are serialised by the driver frame, which guards this list too.
struct TxnMember {
  BrevaneFile* file;
  DriverState* state;
};
std::vector<TxnMember> g_txn;

void LeaveTransaction(BrevaneFile* d) {
  g_txn.erase(std::remove_if(g_txn.begin(), g_txn.end(), [&](const TxnMember& m) { return m.file == d; }),
              g_txn.end());
}

// Opens the transaction control file alone, creating it when missing and
// waiting while another committing program holds it.
Status OpenControlFile(const std::string& path, Store* tcf) {
  StoreOptions o;
  o.access = 2;
  o.sharing = 0x10;
  for (int tries = 0; tries < 6000; ++tries) {
    Status s = tcf->Open(path, o);
    if (s.error == kErrNotFound) {
      StoreOptions c = o;
      c.create = true;
      // Create only what is still missing: another program may have made it.
      if (!platform::PathExists(path)) s = tcf->Open(path, c);
    }
    if (s.error != kErrAccessDenied) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Status::Error(kErrAccessDenied);
}

// Removes the entries with the key parts `keys` in an update of its own and
// commits it; on a failure nothing is removed (the update is rolled back).
Status RemoveEntries(Store& store, std::initializer_list<std::string_view> keys) {
  Status s = store.BeginUpdate();
  if (!s.ok()) return s;
  for (std::string_view key : keys) {
    bool gone;
    s = store.Remove(key, &gone);
    if (!s.ok()) {
      store.Rollback();
      return s;
    }
  }
  return store.Commit();
}

// A transaction number from the local date and time.
std::uint32_t NewTxnNumber() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int KeyIndex(const FileDecl& file, const KeyDecl* key) {
  for (std::size_t i = 0; i < file.keys.size(); ++i)
    if (file.keys[i] == key) return static_cast<int>(i);
  return -1;
}

// Halts on corruption; otherwise hands the error number on.
int Outcome(const Status& s) {
  if (s.corrupt()) HaltCorrupt(s.check);
  return s.error;
}

std::string Image(const FileDecl& file) {
  return std::string(reinterpret_cast<const char*>(file.record), file.record_length);
}

MemoImages MemosOf(const FileDecl& file) {
  MemoImages m;
  for (const auto& memo : file.memos)
    m.push_back(memo.buffer ? std::string(memo.buffer->begin(), memo.buffer->end()) : std::string());
  return m;
}

void LoadMemos(FileDecl& file, const MemoImages& memos) {
  for (std::size_t i = 0; i < file.memos.size() && i < memos.size(); ++i) {
    auto* buf = file.memos[i].buffer;
    if (!buf) continue;
    bool blob = (file.memos[i].flags & kMemoBlob) != 0;
    buf->assign(memos[i].begin(), memos[i].end());
    // A MEMO buffer is blank padded to its declared size again.
    if (!blob && file.memos[i].size > buf->size()) buf->resize(file.memos[i].size, ' ');
  }
}

class Brevane : public Driver {
 public:
  const DriverDescriptor& Descriptor() const override {
    static const DriverDescriptor d{"BREVANE", "BREVANE", "BREVANE", "Brevane native files"};
    return d;
  }
  int CreateState(FileDecl& file, DriverState& state) override {
    (void)file;
    state.driver_data = std::make_unique<BrevaneFile>();
    return 0;
  }
  int Execute(int op, FileDecl& file, DriverState& state, OpArgs& args, int32_t* value) override;
  int ReadDescription(const std::string& name, const std::string& owner,
                      std::vector<uint8_t>* bytes) override;

 private:
  int Open(FileDecl& file, DriverState& state, BrevaneFile& d, std::uint32_t mode, bool create);
  int Close(BrevaneFile& d);
  int BeginChange(BrevaneFile& d);
  int EndChange(BrevaneFile& d, const Status& s);
  // Reads record `record` into the record buffer (holding or watching it
  // when the state asks). `stored`, when given, is the record's entry data
  // the caller has just read in the same read (a walk in record order), so
  // the record is not looked up again.
  int ReadRecord(FileDecl& file, DriverState& state, BrevaneFile& d, std::uint32_t record,
                 const std::string_view* stored = nullptr);
  int Step(FileDecl& file, DriverState& state, BrevaneFile& d, bool forward);
  int Locate(BrevaneFile& d, bool forward, Entry* e, bool* found);
  int Put(FileDecl& file, DriverState& state, BrevaneFile& d);
  int Delete(FileDecl& file, BrevaneFile& d);
  int Send(FileDecl& file, DriverState& state, BrevaneFile& d, OpArgs& args, int32_t* value);
  int CommitAll(DriverState& caller);
  void ReleaseHeld(BrevaneFile& d) {
    if (d.held) UnlockRecordOf(d, d.held);
    d.held = 0;
  }
};

}  // namespace

// ---------------------------------------------------------------- names

void SplitFileName(const std::string& name, std::string* os_file, std::string* table) {
  std::string file = name;
  *table = "UNNAMED";
  std::size_t from = 0;
  for (;;) {
    std::size_t at = name.find("\\!", from);
    if (at == std::string::npos) break;
    std::string before = name.substr(0, at);
    if (!platform::IsDirectory(before)) {
      file = before;
      *table = name.substr(at + 2);
      break;
    }
    from = at + 2;
  }
  // Trailing blanks of a fixed-size name variable are no part of the name.
  while (!file.empty() && file.back() == ' ') file.pop_back();
  while (!table->empty() && table->back() == ' ') table->pop_back();
  std::size_t base = file.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  if (file.find('.', base) == std::string::npos) file += ".BRV";
  *os_file = file;
}

std::string ControlFileFor(const std::string& os_file) {
  {
    std::lock_guard<std::mutex> lock(g_tcf_mutex);
    if (!g_tcf.empty()) return g_tcf;
  }
  std::size_t slash = os_file.find_last_of("/\\");
  if (slash == std::string::npos) return "brevane.tcf";
  return os_file.substr(0, slash + 1) + "brevane.tcf";
}

Driver* BrevaneDriver() {
  static Brevane driver;
  return &driver;
}

namespace {
// Tools find the driver by its name.
const bool g_registered = (RegisterDriver(BrevaneDriver()), true);
}  // namespace

// ---------------------------------------------------------------- open/close

int Brevane::Open(FileDecl& file, DriverState& state, BrevaneFile& d, std::uint32_t mode, bool create) {
  if (d.open) return 52;
  SplitFileName(state.name, &d.os_file, &d.table_name);
  if (d.table_name.empty()) return 45;
  StoreOptions o;
  int access = static_cast<int>(mode & 3);
  o.access = create ? 2 : (access == 3 ? 0 : access);
  o.sharing = create ? 0x10 : static_cast<int>(mode & 0x70);
  o.create = create;
  o.publish_later = create;
  o.owner = state.owner;
  while (!o.owner.empty() && o.owner.back() == ' ') o.owner.pop_back();
  if ((state.attributes & kFileEncrypt) && o.owner.empty() && create) return 45;
  o.slot_start = static_cast<unsigned>(Hundredths() % kSlotCount);
  // A reader waits for an updating program's commit as long as the lock
  // recovery time allows (SEND "RECOVER=seconds"), then answers 5.
  o.wait_limit_ms = d.recover_seconds * 1000u;
  Status s = d.store.Open(d.os_file, o);
  if (!s.ok()) {
    int e = Outcome(s);
    return e == 64 ? 5 : e;
  }
  std::uint32_t number = 0;
  bool found = false;
  if (create) {
    s = d.store.BeginUpdate();
    if (s.ok()) s = Table::Create(d.store, d.table_name, EncodeDescription(file), &number);
    if (s.ok())
      s = d.store.Commit();
    else
      d.store.Rollback();
    // A new file takes its name only now, whole: header and table.
    if (s.ok()) s = d.store.Publish();
    found = s.ok();
  } else {
    s = Table::Find(d.store, d.table_name, &number, nullptr, &found);
  }
  if (s.ok() && !found) s = Status::Error(kErrNotFound);
  if (s.ok()) s = d.table.Attach(&d.store, number);
  if (s.ok() && d.table.record_length() != file.record_length) s = Status::Error(47);  // layout differs
  // The program's declaration decides whether text is kept in the OEM set.
  d.table.SetOemText((state.attributes & kFileOem) != 0);
  if (!s.ok()) {
    d.store.Close();
    return Outcome(s);
  }
  d.open = true;
  d.seq = 0;
  d.current = 0;
  d.held = 0;
  d.watching = false;
  d.stream = d.logout = d.nomemo = false;
  d.stream_ops = 0;
  return 0;
}

int Brevane::Close(BrevaneFile& d) {
  if (!d.open) return 0;
  if (d.logout) LeaveTransaction(&d);
  int e = 0;
  if (d.store.InUpdate()) {
    // A STREAM still open is committed; an unfinished LOGOUT is dropped.
    if (d.logout)
      d.store.Rollback();
    else
      e = Outcome(d.store.Commit());
  }
  ReleaseHeld(d);
  d.store.Close();  // releases every lock region of the file
  d.lock_file.Close();
  d.open = false;
  return e;
}

// ---------------------------------------------------------------- changes

int Brevane::BeginChange(BrevaneFile& d) {
  if (!d.store.Writable()) return 5;
  return Outcome(d.store.BeginUpdate());
}

int Brevane::EndChange(BrevaneFile& d, const Status& s) {
  if (!s.ok()) {
    if (s.corrupt()) HaltCorrupt(s.check);
    // Outside STREAM and LOGOUT a failed operation leaves nothing behind.
    if (!d.stream && !d.logout) d.store.Rollback();
    return s.error;
  }
  if (d.logout) return 0;
  if (d.stream) {
    ++d.stream_ops;
    if (d.stream_ops < kStreamCommitOps && d.store.DirtyPages() <= kStreamCommitPages) return 0;
    d.stream_ops = 0;
  }
  return Outcome(d.store.Commit());
}

// ---------------------------------------------------------------- reading

int Brevane::ReadRecord(FileDecl& file, DriverState& state, BrevaneFile& d, std::uint32_t record,
                        const std::string_view* stored) {
  bool hold = (state.word & kStateHoldWanted) != 0;
  bool watch = (state.word & kStateWatchWanted) != 0;
  if (hold && d.held != record) {
    // HOLD takes the record's lock byte; another holder makes the read wait
    // until the time-out, then 43.
    std::int64_t started = Hundredths();
    for (;;) {
      Status ls = LockRecordOf(d, record, false);
      if (ls.ok()) break;
      if (ls.error != kErrAccessDenied) return Outcome(ls);
      if (d.hold_seconds >= 0 && Hundredths() - started > std::int64_t(d.hold_seconds) * 100) return kErrHeld;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ReleaseHeld(d);
    d.held = record;
    // The image must be the one read under the lock.
    stored = nullptr;
  }
  // The image goes through a buffer the file keeps, so that a scan does not
  // allocate for every record.
  std::string& image = d.read_image;
  MemoImages& memos = d.read_memos;
  if (stored) {
    // The caller's entry is the record as the store holds it now.
    if (stored->size() != d.table.record_length()) return Outcome(Status::Corrupt(kCheckRecord));
    image.assign(*stored);
    if (d.table.memo_count() > 0) {
      Status s = d.table.ReadStoredMemos(record, &memos);
      if (!s.ok()) return Outcome(s);
    } else {
      memos.clear();
    }
  } else {
    bool found;
    Status s = d.table.ReadStored(record, &image, &memos, &found);
    if (!s.ok()) return Outcome(s);
    if (!found) return 35;
  }
  if (watch) {
    // WATCH compares the bytes as stored: a change another program makes is
    // seen even where OEM text converts two stored characters alike.
    d.watching = true;
    d.watched_image = image;
    d.watched_memos = memos;
  }
  d.table.ImageToProgram(image);
  d.table.MemosToProgram(memos);
  std::memcpy(file.record, image.data(), std::min<std::size_t>(image.size(), file.record_length));
  LoadMemos(file, memos);
  d.current = record;
  return 0;
}

// Finds the entry after (or before) the sequence position within its range.
int Brevane::Locate(BrevaneFile& d, bool forward, Entry* e, bool* found) {
  std::string prefix =
      d.seq == 1 ? d.table.Prefix(kKindRecord) : d.table.Prefix(static_cast<std::uint8_t>(d.seq_key));
  bool inclusive = d.seq_fresh;
  std::string ends;
  std::string_view at = d.seq_at;
  if (d.seq_fresh && d.seq_from_ends) {
    ends = prefix;
    if (!forward) ends.append(64, '\xFF');
    at = ends;
  }
  Status s = d.store.Seek(at, forward, inclusive, e, found);
  if (!s.ok()) return Outcome(s);
  if (*found && e->key().substr(0, prefix.size()) != prefix) *found = false;
  return 0;
}

int Brevane::Step(FileDecl& file, DriverState& state, BrevaneFile& d, bool forward) {
  if (d.seq == 0) return 33;
  std::int64_t started = -1;  // read when a held record first makes us wait
  for (;;) {
    Entry e;
    bool found;
    int err = Locate(d, forward, &e, &found);
    if (err) return err;
    if (!found) return 33;
    std::uint32_t record = d.seq == 1 ? GetBE32(e.bytes.data() + 5) : Table::KeyEntryRecord(e);
    // In record order the entry found is the record itself.
    std::string_view image = e.data();
    err = ReadRecord(file, state, d, record, d.seq == 1 ? &image : nullptr);
    if (err == kErrHeld && d.hold_seconds < 0) continue;
    if (err == kErrHeld && started < 0) started = Hundredths();
    if (err == kErrHeld && Hundredths() - started <= std::int64_t(d.hold_seconds) * 100) continue;
    if (err == kErrHeld && d.skip_held) {
      // The hold outlasted the time-out and the program skips held records:
      // the sequence passes this one and reads on (SEND "SKIPHELD").
      d.seq_at.assign(e.key());
      d.seq_fresh = false;
      started = -1;
      continue;
    }
    if (err == 35) {
      // A key entry whose record is gone: the key file needs rebuilding.
      return 46;
    }
    if (err) return err;
    d.seq_at.assign(e.key());
    d.seq_fresh = false;
    if (d.seq == 2 && forward) {
      // A walk through a key reads records in no order: start fetching the
      // next one now, while the program works on this one (and the
      // directory's place of the one after, fetched at the step before).
      for (std::size_t ahead = 2; ahead >= 1; --ahead) {
        const Entry* next = d.store.PeekNext(ahead);
        if (next && next->key().size() > 5 && next->key().substr(0, 5) == e.key().substr(0, 5))
          d.store.PrefetchRecord(d.table.RecordKey(Table::KeyEntryRecord(*next)), ahead == 2);
      }
    }
    return 0;
  }
}

// ---------------------------------------------------------------- writing

int Brevane::Put(FileDecl& file, DriverState& state, BrevaneFile& d) {
  (void)state;
  if (!d.current) return 33;
  std::uint32_t record = d.current;
  bool locked_here = false;
  if (d.held != record) {
    Status ls = LockRecordOf(d, record, false);
    if (!ls.ok()) return ls.error == kErrAccessDenied ? 5 : Outcome(ls);
    locked_here = true;
  }
  auto finish = [&](int err) {
    if (locked_here) UnlockRecordOf(d, record);
    ReleaseHeld(d);
    d.watching = false;
    return err;
  };
  int err = BeginChange(d);
  if (err) return finish(err);
  std::string stored;
  MemoImages stored_memos;
  bool found;
  Status s = d.table.ReadStored(record, &stored, &stored_memos, &found);
  if (s.ok() && !found) s = Status::Error(33);
  if (s.ok() && d.watching && (stored != d.watched_image || stored_memos != d.watched_memos))
    s = Status::Error(kErrChanged);
  MemoImages memos = MemosOf(file);
  if (s.ok()) s = d.table.Replace(record, Image(file), d.nomemo ? nullptr : &memos);
  return finish(EndChange(d, s));
}

int Brevane::Delete(FileDecl& file, BrevaneFile& d) {
  (void)file;
  if (!d.current) return 33;
  std::uint32_t record = d.current;
  bool locked_here = false;
  if (d.held != record) {
    Status ls = LockRecordOf(d, record, false);
    if (!ls.ok()) return ls.error == kErrAccessDenied ? 33 : Outcome(ls);
    locked_here = true;
  }
  int err = BeginChange(d);
  if (!err) err = EndChange(d, d.table.Remove(record));
  if (locked_here) UnlockRecordOf(d, record);
  ReleaseHeld(d);
  d.watching = false;
  if (!err) d.current = 0;
  return err;
}

// ---------------------------------------------------------------- transactions

// Commits every file of the process's transaction. One changed file commits
// as usual. Several go through the control file:
//   1. the transaction number is recorded in the control file ("P");
//   2. each data file gets its marker entry and is prepared: its new pages
//      and new header are written and synced, its live header still the old
//      one but marked with the transaction;
//   3. the control file's entry becomes "C" - the commit point;
//   4. each data file's new header goes live;
//   5. the control file's entry is removed, then the markers.
// A crash before 3 leaves every prepared file to be rolled back when it is
// next read, one after 3 to be rolled forward: each file ends wholly with or
// wholly without the transaction. The control file's entries of such
// transactions are removed by a later transaction once none of their files
// needs them, and their files are settled (txn_control.h).
int Brevane::CommitAll(DriverState& caller) {
  std::vector<TxnMember> members;
  members.swap(g_txn);
  std::vector<TxnMember> changed;
  for (const auto& m : members) {
    m.file->logout = false;
    if (m.state != &caller) m.state->word &= ~kStateLogout;
    if (m.file->store.PendingChanges() > 0)
      changed.push_back(m);
    else
      m.file->store.Rollback();  // nothing to write; ends its update
  }
  if (changed.size() <= 1) {
    int err = 0;
    for (const auto& m : changed) {
      int e = Outcome(m.file->store.Commit());
      if (!err) err = e;
    }
    return err;
  }
  bool default_name;
  {
    std::lock_guard<std::mutex> lock(g_tcf_mutex);
    default_name = g_tcf.empty();
  }
  std::string control = ControlFileFor(changed[0].file->os_file);
  auto abandon = [&](int error) {
    for (const auto& m : changed) m.file->store.Rollback();
    return error;
  };
  Store tcf;
  Status s = OpenControlFile(control, &tcf);
  if (!s.ok()) return abandon(s.corrupt() ? Outcome(s) : 48);
  // Held alone, the control file shows only transactions no live program
  // works on: those of programs killed between the steps (txn_control.h).
  std::vector<LeftTransaction> left;
  if (!FindLeftTransactions(tcf, &left).ok()) left.clear();
  std::vector<std::string> listed;
  for (const auto& m : changed) listed.push_back(ListedPath(m.file->os_file));
  std::string files;
  bool has_list = EncodeTxnFiles(listed, &files);
  std::uint32_t txn = NewTxnNumber();
  for (;;) {
    Entry e;
    bool found;
    s = tcf.Get(TxnKey(txn), &e, &found);
    if (!s.ok() || !found) break;
    ++txn;
  }
  auto record = [&](const char* what) {
    Status r = tcf.BeginUpdate();
    if (r.ok()) {
      Entry e{TxnKey(txn) + what, 4};
      r = tcf.Put(e);
    }
    if (r.ok() && *what == 'P') {
      // The files the transaction may prepare, in the same commit as "P",
      // and the entries of left transactions their files no longer need.
      if (has_list) r = tcf.Put(Entry{TxnFilesKey(txn) + files, 5});
      if (r.ok()) r = RemoveReleasedTransactions(tcf, left);
    }
    if (!r.ok()) tcf.Rollback();
    return r.ok() ? tcf.Commit() : r;
  };
  if (s.ok()) s = record("P");
  if (!s.ok()) return abandon(s.corrupt() ? Outcome(s) : 48);
  std::string marker_key = std::string(1, static_cast<char>(kKindMarker)) + TxnKey(txn);
  for (const auto& m : changed) {
    Entry marker{marker_key + (default_name ? std::string("C:\\brevanE.TCF") : control),
                 static_cast<std::uint16_t>(marker_key.size())};
    s = RemoveStaleMarkers(m.file->store, tcf, txn);
    if (s.ok()) s = m.file->store.Put(marker);
    if (s.ok()) s = m.file->store.Prepare(txn, control);
    if (!s.ok()) break;
  }
  if (s.ok()) s = record("C");
  if (!s.ok()) {
    // Before the commit point: every file goes back to its old state.
    for (const auto& m : changed) m.file->store.Rollback();
    // When the entries cannot be removed, the "P" left behind still tells
    // every reader to roll the transaction back, and a later transaction
    // removes it once no file needs it (txn_control.h).
    (void)RemoveEntries(tcf, {TxnKey(txn), TxnFilesKey(txn)});
    return s.corrupt() ? Outcome(s) : 48;
  }
  int err = 0;
  for (const auto& m : changed) {
    Status f = m.file->store.FinishPrepared(true);
    if (!f.ok() && !err) err = Outcome(f);
  }
  if (err) return err;  // the control file keeps "C": the next reader rolls forward
  // Every file is committed now. An entry or marker that cannot be removed
  // is only left over: the "C" agrees with every file, and a later
  // transaction removes what no file needs any more (txn_control.h).
  (void)RemoveEntries(tcf, {TxnKey(txn), TxnFilesKey(txn)});
  tcf.Close();
  for (const auto& m : changed) (void)RemoveEntries(m.file->store, {marker_key});
  // Files of left transactions that no update has touched since still say
  // "prepared" or carry a marker: settle them now the control file is free.
  SettleLeftTransactions(control, left);
  return 0;
}

// ---------------------------------------------------------------- SEND

int Brevane::Send(FileDecl& file, DriverState& state, BrevaneFile& d, OpArgs& args, int32_t* value) {
  (void)file;
  std::string text = args.text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::string word = text, rest;
  bool has_value = false;
  std::size_t eq = text.find('=');
  if (eq != std::string::npos) {
    word = text.substr(0, eq);
    rest = text.substr(eq + 1);
    has_value = true;
  }
  while (!word.empty() && word.back() == ' ') word.pop_back();
  std::string upper = UpperText(word);
  args.out.clear();
  if (upper == "REGISTER" && !has_value) {
    auto ref = reinterpret_cast<std::uintptr_t>(&Descriptor());
    *value = static_cast<int32_t>(ref);
    args.out = std::to_string(ref);
    return 0;
  }
  if (word == "TCF") {
    std::lock_guard<std::mutex> lock(g_tcf_mutex);
    if (has_value) g_tcf = rest;
    args.out = g_tcf;
    return 0;
  }
  if (UpperText(word) == "RECOVER" && has_value) {
    // The lock recovery time: how long a read waits for another program's
    // commit before it answers 5 (from the next OPEN on).
    long seconds = std::strtol(rest.c_str(), nullptr, 10);
    d.recover_seconds = static_cast<unsigned>(std::clamp(seconds, 1L, 3600L));
    return 0;
  }
  if (UpperText(word) == "SKIPHELD") {
    // "SKIPHELD=ON": a NEXT or PREVIOUS that meets a record another program
    // holds, once the hold time-out has passed, reads on beyond it instead
    // of answering 43 (a failed read ends the processing sequence, so the
    // program could not step past the record itself). Any other value turns
    // it off; without a value the setting is answered.
    if (has_value) d.skip_held = UpperText(rest) == "ON";
    args.out = d.skip_held ? "ON" : "OFF";
    return 0;
  }
  if (word == "FULLBUILD") {
    if (has_value) {
      if (UpperText(rest) == "ON")
        state.driver_flags |= 0x100;
      else
        state.driver_flags &= ~0x100;
      state.word |= kStateSettings;
    }
    args.out = (state.driver_flags & 0x100) ? "ON" : "OFF";
    return 0;
  }
  if (word == "FLAGS") {
    if (!d.open) return 0;
    if (has_value) {
      state.driver_flags = static_cast<std::uint16_t>(std::strtoul(rest.c_str(), nullptr, 10));
      state.word |= kStateSettings;
    }
    args.out = std::to_string(state.driver_flags);
    return 0;
  }
  if (word == "PNM" && has_value) {
    if (!d.open) return 0;
    std::uint32_t number;
    std::string stored;
    bool found;
    Status s = Table::Find(d.store, rest, &number, &stored, &found);
    if (!s.ok()) return Outcome(s);
    if (found) args.out = stored;
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- dispatch

int Brevane::Execute(int op, FileDecl& file, DriverState& state, OpArgs& args, int32_t* value) {
  *value = 0;
  BrevaneFile& d = *Data(state);
  int k = args.key ? KeyIndex(file, args.key) : -1;
  if (args.key && k < 0) return 38;
  auto need_open = [&]() { return d.open ? 0 : 37; };
  switch (op) {
    case kOpOPEN:
    case kOpSHARE:
      return Open(file, state, d, args.mode, false);
    case kOpCREATE: {
      if (d.open) return 52;
      int err = Open(file, state, d, 0x12, true);
      if (!err) err = Close(d);
      return err;
    }
    case kOpCLOSE:
      return Close(d);
    case kOpADD:
    case kOpADDfilelen:
    case kOpAPPEND:
    case kOpAPPENDlen: {
      if (int e = need_open()) return e;
      int err = BeginChange(d);
      if (err) return err;
      MemoImages memos = MemosOf(file);
      std::uint32_t record = 0;
      bool keys = op == kOpADD || op == kOpADDfilelen;
      Status s = d.table.Add(Image(file), &memos, keys, &record);
      err = EndChange(d, s);
      if (!err) d.current = record;
      return err;
    }
    case kOpPUT:
    case kOpPUTfileptr:
    case kOpPUTfileptrlen:
      if (int e = need_open()) return e;
      if (op != kOpPUT) {
        if (args.number < 1) return 35;
        d.current = static_cast<std::uint32_t>(args.number);
      }
      return Put(file, state, d);
    case kOpDELETE:
      if (int e = need_open()) return e;
      return Delete(file, d);
    case kOpGETfileptr:
    case kOpGETfileptrlen:
    case kOpGETkeyptr:
    case kOpREGETfile:
    case kOpREGETkey: {
      if (int e = need_open()) return e;
      std::uint32_t record;
      if (op == kOpREGETfile || op == kOpREGETkey) {
        if (args.text.size() < 4) return 35;
        record = Get32(args.text.data());
      } else {
        if (args.number < 1) return 35;
        record = static_cast<std::uint32_t>(args.number);
      }
      return ReadRecord(file, state, d, record);
    }
    case kOpGETfilekey: {
      if (int e = need_open()) return e;
      if (k < 0) return 38;
      std::string prefix = d.table.Prefix(static_cast<std::uint8_t>(k)) + d.table.KeyValue(k, file.record);
      Entry e;
      bool found;
      Status s = d.store.Seek(prefix, true, true, &e, &found);
      if (!s.ok()) return Outcome(s);
      std::size_t want = prefix.size() + (d.table.KeyDup(k) ? 4 : 0);
      if (!found || e.key().size() != want || e.key().substr(0, prefix.size()) != prefix) return 35;
      return ReadRecord(file, state, d, Table::KeyEntryRecord(e));
    }
    case kOpSETfile:
    case kOpSETfileptr:
    case kOpSETfilekey:
    case kOpSETkey:
    case kOpSETkeykey:
    case kOpSETkeyptr:
    case kOpSETkeykeyptr:
    case kOpRESETfile:
    case kOpRESETkey: {
      if (int e = need_open()) return e;
      bool keyed = op == kOpSETkey || op == kOpSETkeykey || op == kOpSETkeyptr || op == kOpSETkeykeyptr ||
                   op == kOpRESETkey;
      if (keyed && k < 0) return 38;
      d.seq = keyed ? 2 : 1;
      d.seq_key = keyed ? static_cast<std::size_t>(k) : 0;
      d.seq_fresh = true;
      d.seq_from_ends = false;
      switch (op) {
        case kOpSETfile:
        case kOpSETkey:
          d.seq_from_ends = true;
          break;
        case kOpSETfileptr:
          if (args.number < 1)
            d.seq_from_ends = true;
          else
            d.seq_at = d.table.RecordKey(static_cast<std::uint32_t>(args.number));
          break;
        case kOpSETfilekey: {
          // Record order, starting at the record the key value finds.
          if (k < 0) return 38;
          std::string prefix =
              d.table.Prefix(static_cast<std::uint8_t>(k)) + d.table.KeyValue(k, file.record);
          Entry e;
          bool found;
          Status s = d.store.Seek(prefix, true, true, &e, &found);
          if (!s.ok()) return Outcome(s);
          if (found && e.key().substr(0, prefix.size()) == prefix)
            d.seq_at = d.table.RecordKey(Table::KeyEntryRecord(e));
          else
            d.seq_from_ends = true;
          break;
        }
        case kOpSETkeykey:
          d.seq_at = d.table.Prefix(static_cast<std::uint8_t>(k)) + d.table.KeyValue(k, file.record);
          break;
        case kOpSETkeyptr:
        case kOpSETkeykeyptr: {
          if (op == kOpSETkeyptr && args.number < 1) {
            d.seq_from_ends = true;
            break;
          }
          std::uint32_t record = static_cast<std::uint32_t>(args.number);
          std::string value;
          if (op == kOpSETkeyptr) {
            std::string image;
            bool found;
            Status s = d.table.Read(record, &image, nullptr, &found);
            if (!s.ok()) return Outcome(s);
            if (!found) return 35;
            value = d.table.KeyValue(k, reinterpret_cast<const std::uint8_t*>(image.data()));
          } else {
            value = d.table.KeyValue(k, file.record);
          }
          d.seq_at = d.table.Prefix(static_cast<std::uint8_t>(k)) + value;
          if (d.table.KeyDup(k)) AppendBE32(d.seq_at, record);
          break;
        }
        case kOpRESETfile:
          if (args.text.size() < 4) return 35;
          d.seq_at = d.table.RecordKey(Get32(args.text.data()));
          break;
        case kOpRESETkey: {
          if (args.text.size() < 4) return 35;
          std::uint32_t record = Get32(args.text.data());
          d.seq_at = d.table.Prefix(static_cast<std::uint8_t>(k)) + args.text.substr(4);
          if (d.table.KeyDup(k)) AppendBE32(d.seq_at, record);
          break;
        }
      }
      return 0;
    }
    case kOpNEXT:
    case kOpPREVIOUS:
      if (int e = need_open()) return e;
      return Step(file, state, d, op == kOpNEXT);
    case kOpSKIP: {
      if (int e = need_open()) return e;
      std::int32_t n = args.number;
      for (std::int32_t i = 0; i < (n < 0 ? -n : n); ++i) {
        int err = Step(file, state, d, n > 0);
        if (err) return err;
      }
      return 0;
    }
    case kOpBOF:
    case kOpEOF: {
      if (int e = need_open()) return e;
      if (d.seq == 0) return 33;
      Entry e;
      bool found;
      int err = Locate(d, op == kOpEOF, &e, &found);
      if (err) return err;
      *value = found ? 0 : 1;
      return 0;
    }
    case kOpPOINTERfile:
    case kOpPOINTERkey:
      if (int e = need_open()) return e;
      *value = static_cast<int32_t>(d.current);
      return 0;
    case kOpPOSITIONfile:
    case kOpPOSITIONkey: {
      if (int e = need_open()) return e;
      unsigned char rec[4];
      Put32(rec, d.current);
      args.out.assign(reinterpret_cast<char*>(rec), 4);
      if (op == kOpPOSITIONkey) {
        if (k < 0) return 38;
        args.out += d.table.KeyValue(k, file.record);
      }
      *value = static_cast<int32_t>(args.out.size());
      return 0;
    }
    case kOpRECORDSfile:
    case kOpRECORDSkey:
    case kOpCOUNTRECORDS: {
      if (int e = need_open()) return e;
      std::uint32_t records = 0, last;
      if (op == kOpRECORDSkey && k >= 0) {
        // Entries of the key (OPT keys leave empty values out).
        Status s = d.store.CountPrefix(d.table.Prefix(static_cast<std::uint8_t>(k)), &records);
        if (!s.ok()) return Outcome(s);
      } else {
        Status s = d.table.Info(&records, &last);
        if (!s.ok()) return Outcome(s);
      }
      *value = static_cast<int32_t>(records);
      return 0;
    }
    case kOpBYTES:
      *value = static_cast<int32_t>(file.record_length);
      return 0;
    case kOpDUPLICATE:
    case kOpDUPLICATEkey: {
      if (int e = need_open()) return e;
      for (std::size_t i = 0; i < d.table.key_count(); ++i) {
        if (op == kOpDUPLICATEkey && static_cast<int>(i) != k) continue;
        if (d.table.KeyDup(i) || d.table.KeyEmpty(i, file.record)) continue;
        bool taken;
        Status s = d.table.ValueTaken(i, d.table.KeyValue(i, file.record), d.current, &taken);
        if (!s.ok()) return Outcome(s);
        if (taken) {
          *value = 1;
          break;
        }
      }
      return 0;
    }
    case kOpEMPTY: {
      if (int e = need_open()) return e;
      int err = BeginChange(d);
      if (!err) err = EndChange(d, d.table.Empty());
      if (!err) d.current = 0, d.seq = 0;
      return err;
    }
    case kOpBUILDfile:
    case kOpBUILDkey:
    case kOpBUILDdyn:
    case kOpBUILDdynfilter:
    case kOpPACK: {
      // Free space is reused as it is freed, so PACK has no holes to close;
      // like a key build it rebuilds every key entry from the records.
      int err = need_open();
      if (!err) err = BeginChange(d);
      if (!err) err = EndChange(d, d.table.BuildKeys());
      if (op == kOpBUILDkey || op == kOpBUILDdyn || op == kOpBUILDdynfilter) state.driver_flags &= ~0x100;
      return err;
    }
    case kOpSTREAM:
      if (int e = need_open()) return e;
      d.stream = true;
      d.stream_ops = 0;
      return 0;
    case kOpFLUSH: {
      if (int e = need_open()) return e;
      d.stream = false;
      d.stream_ops = 0;
      if (d.store.InUpdate() && !d.logout) return Outcome(d.store.Commit());
      return 0;
    }
    case kOpLOGOUT: {
      if (int e = need_open()) return e;
      if (d.logout) return 56;
      int err = BeginChange(d);
      if (err) return err;
      d.logout = true;
      g_txn.push_back({&d, &state});
      return 0;
    }
    case kOpCOMMIT:
      if (!d.logout) return 91;
      return CommitAll(state);
    case kOpROLLBACK: {
      if (!d.logout) return 91;
      std::vector<TxnMember> members;
      members.swap(g_txn);
      for (const auto& m : members) {
        m.file->logout = false;
        m.file->store.Rollback();
        if (m.state != &state) m.state->word &= ~kStateLogout;
      }
      return 0;
    }
    case kOpHOLDfile:
      d.hold_seconds = 0;
      return 0;
    case kOpHOLDfilesec:
      d.hold_seconds = args.number;
      return 0;
    case kOpRELEASE:
      ReleaseHeld(d);
      return 0;
    case kOpWATCH:
      return 0;
    case kOpNOMEMO:
      d.nomemo = true;
      return 0;
    case kOpSEND:
      return Send(file, state, d, args, value);
    case kOpLOCKfile:
    case kOpLOCKfilesec:
      if (int e = need_open()) return e;
      return Outcome(d.store.LockKind(0, op == kOpLOCKfile || args.number != 0));
    case kOpUNLOCK:
      if (d.open) d.store.UnlockKind(0);
      return 0;
    case kOpREMOVE: {
      if (d.open) return 52;
      std::string os_file, table;
      SplitFileName(state.name, &os_file, &table);
      return platform::RemoveFile(os_file);
    }
    default:
      return 80;
  }
}

int Brevane::ReadDescription(const std::string& name, const std::string& owner, std::vector<uint8_t>* bytes) {
  std::string os_file, table_name;
  SplitFileName(name, &os_file, &table_name);
  Store store;
  StoreOptions o;
  o.access = 0;
  o.sharing = 0x40;
  o.owner = owner;
  Status s = store.Open(os_file, o);
  if (!s.ok()) return Outcome(s);
  std::uint32_t number;
  bool found;
  s = Table::Find(store, table_name, &number, nullptr, &found);
  if (s.ok() && !found) s = Status::Error(kErrNotFound);
  Table t;
  if (s.ok()) s = t.Attach(&store, number);
  if (!s.ok()) return Outcome(s);
  bytes->assign(t.description_bytes().begin(), t.description_bytes().end());
  return 0;
}

}  // namespace sums::data::brv
