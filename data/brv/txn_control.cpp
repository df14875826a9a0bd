#include "data/brv/txn_control.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "data/brv/format.h"
#include "platform/file.h"

namespace sums::data::brv {

namespace {

constexpr char kFilesSuffix = 'F';

// Tries to take all reader slots of `store` without waiting for long: a
// program in the middle of an update (or a LOGOUT) keeps them, and settling
// is not worth waiting for it. Readers hold slots only briefly, so a few
// short retries get past them.
bool TakeAllSlotsSoon(Store& store) {
  for (int tries = 0; tries < 20; ++tries) {
    if (store.LockKind(2, false).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Makes one data file stop needing the entry of `txn`: an update writes the
// outcome of a header prepared for it, and the transaction's marker entry is
// removed. Never waits for another program.
void SettleFile(const std::string& path, std::uint32_t txn) {
  Store store;
  StoreOptions o;
  o.access = 2;
  o.sharing = 0x40;
  o.wait_slot = false;
  if (!store.Open(path, o).ok()) return;  // busy, missing, encrypted: later
  bool prepared = !FileReleasedTransaction(path, txn);
  std::string marker = TxnMarkerKey(txn);
  bool marked = false;
  if (!store.Get(marker, nullptr, &marked).ok()) return;
  if (!prepared && !marked) return;
  if (!TakeAllSlotsSoon(store)) return;
  if (!store.BeginUpdate().ok()) {
    store.UnlockKind(2);
    return;
  }
  bool gone = false;
  Status s = marked ? store.Remove(marker, &gone) : Status::Ok();
  // A commit that fails rolls itself back: the file keeps its marker or its
  // prepared header, which the next transaction or reader settles again.
  if (s.ok())
    (void)store.Commit();
  else
    store.Rollback();
}

}  // namespace

std::string TxnKey(std::uint32_t txn) {
  std::string k;
  AppendBE32(k, txn);
  return k;
}

std::string TxnFilesKey(std::uint32_t txn) {
  return TxnKey(txn) + kFilesSuffix;
}

std::string TxnMarkerKey(std::uint32_t txn) {
  return std::string(1, static_cast<char>(kKindMarker)) + TxnKey(txn);
}

bool EncodeTxnFiles(const std::vector<std::string>& paths, std::string* data) {
  data->clear();
  for (const std::string& p : paths) {
    if (p.size() > 0xFFFF) return false;
    data->push_back(static_cast<char>(p.size() & 0xFF));
    data->push_back(static_cast<char>(p.size() >> 8));
    data->append(p);
  }
  return 5 + data->size() <= kMaxInsertEntry;
}

bool DecodeTxnFiles(std::string_view data, std::vector<std::string>* paths) {
  paths->clear();
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 2) return false;
    std::size_t len = Get16(data.data() + at);
    at += 2;
    if (len == 0 || data.size() - at < len) return false;
    paths->emplace_back(data.substr(at, len));
    at += len;
  }
  return true;
}

std::string ListedPath(const std::string& os_file) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(os_file, ec);
  if (ec) return os_file;
  return p.lexically_normal().string();
}

Status FindLeftTransactions(Store& tcf, std::vector<LeftTransaction>* out) {
  out->clear();
  return tcf.ScanPrefix("", [out](const Entry& e) {
    std::string_view key = e.key();
    if (key.size() != 4 && !(key.size() == 5 && key[4] == kFilesSuffix)) return Status::Ok();  // not ours: kept
    std::uint32_t txn = GetBE32(key.data());
    if (out->empty() || out->back().txn != txn) out->push_back(LeftTransaction{txn, false, {}});
    if (key.size() == 5) out->back().listed = DecodeTxnFiles(e.data(), &out->back().files);
    return Status::Ok();
  });
}

bool FileReleasedTransaction(const std::string& path, std::uint32_t txn) {
  platform::File file;
  platform::FileOpenOptions fo;
  fo.access = platform::FileAccess::kRead;
  if (file.Open(path, fo) != 0) return false;
  unsigned char raw[kHeaderSize];
  std::size_t got = 0;
  if (file.ReadAt(0, raw, kHeaderSize, &got) != 0 || got != kHeaderSize) return false;
  Header h;
  bool bad_signature = false;
  if (!ParseHeader(raw, &h, &bad_signature).ok()) return false;  // torn or damaged: in doubt
  return h.prepared_units == 0 || h.txn != txn;
}

Status RemoveReleasedTransactions(Store& tcf, const std::vector<LeftTransaction>& left) {
  for (const LeftTransaction& t : left) {
    if (!t.listed) continue;
    bool released = true;
    for (const std::string& f : t.files)
      if (!FileReleasedTransaction(f, t.txn)) {
        released = false;
        break;
      }
    if (!released) continue;
    bool gone = false;
    Status s = tcf.Remove(TxnKey(t.txn), &gone);
    if (s.ok()) s = tcf.Remove(TxnFilesKey(t.txn), &gone);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status RemoveStaleMarkers(Store& data, Store& tcf, std::uint32_t own) {
  std::vector<std::string> stale;
  Status scanned = data.ScanPrefix(std::string(1, static_cast<char>(kKindMarker)), [&](const Entry& e) {
    if (e.key().size() != 5) return Status::Ok();  // not a marker of ours
    std::uint32_t txn = GetBE32(e.key().data() + 1);
    if (txn == own) return Status::Ok();
    bool recorded = false;
    Status s = tcf.Get(TxnKey(txn), nullptr, &recorded);
    if (s.ok() && !recorded) stale.emplace_back(e.key());
    return s;
  });
  if (!scanned.ok()) return scanned;
  for (const std::string& key : stale) {
    bool gone = false;
    Status s = data.Remove(key, &gone);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

void SettleLeftTransactions(const std::string& control, const std::vector<LeftTransaction>& left) {
  bool any = false;
  for (const LeftTransaction& t : left) {
    if (!t.listed) continue;
    any = true;
    for (const std::string& f : t.files) SettleFile(f, t.txn);
  }
  if (!any) return;
  // Remove what is now released, if the control file can be had alone at once.
  Store tcf;
  StoreOptions o;
  o.access = 2;
  o.sharing = 0x10;
  o.wait_slot = false;
  if (!tcf.Open(control, o).ok()) return;
  // Read again under this hold: only entries still present are acted on.
  std::vector<LeftTransaction> now;
  if (!FindLeftTransactions(tcf, &now).ok() || now.empty()) return;
  if (!tcf.BeginUpdate().ok()) return;
  // A commit that fails rolls itself back: the entries stay for a later
  // transaction to remove.
  if (RemoveReleasedTransactions(tcf, now).ok())
    (void)tcf.Commit();
  else
    tcf.Rollback();
}

}  // namespace sums::data::brv
