// The transaction control file's entries and the cleanup of entries that
// transactions left behind when their program was killed between steps.
//
// A COMMIT over several data files (brevane.cpp, CommitAll) records its
// transaction in the control file, a native file of its own. Its entries:
//   key  = transaction number (4 bytes, big-endian)       data = "P" or "C"
//   key  = transaction number + "F" (5 bytes)              data = file list
// The status entry says whether the transaction reached its commit point
// ("C") or not yet ("P"); a data file whose header was prepared for the
// transaction consults it until an updater writes the outcome into that
// file's header (store.h, Prepare). The file list names, as absolute paths,
// every data file the transaction may have prepared; it is written in the
// same commit as "P", so every transaction this driver records can be
// cleaned up. A list is a sequence of (2-byte little-endian length, path).
//
// Who may remove an entry. A committing program opens the control file alone
// (sharing nothing) from before it records "P" until after it has removed
// its entries, so whoever holds the control file alone knows that every
// entry in it belongs to a transaction that no live program is still
// working on: its owner was killed, or gave up after a failure. Such an
// entry is still needed while any listed data file has a header prepared for
// that transaction: removing a "C" would turn that file's roll-forward into a
// roll-back. So an entry is removed only when the control file is held alone
// and every listed file's header, read from disk, is readable and not
// prepared for the transaction. Entries without a file list (written before
// lists existed) and entries whose files are missing or unreadable are kept:
// when in doubt, keep.
//
// Getting files settled. A data file stays prepared until some program
// updates it. The cleanup therefore also settles the files of left-behind
// transactions itself, after the committing program has let go of the
// control file (the settling reads it): it opens each listed file, starts and
// ends an update (which writes the outcome), and removes the transaction's
// marker entry from it. It never waits for another program: a file that is
// busy, encrypted (no password is known here) or missing is left for later.
//
// Thread-safety: callers serialise (the driver frame runs one operation at a
// time); the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/brv/store.h"

namespace sums::data::brv {

// Key of a transaction's status entry and of its file list entry.
std::string TxnKey(std::uint32_t txn);
std::string TxnFilesKey(std::uint32_t txn);
// Key of a transaction's marker entry in a data file.
std::string TxnMarkerKey(std::uint32_t txn);

// Encodes a file list; returns false when it would not fit one entry.
bool EncodeTxnFiles(const std::vector<std::string>& paths, std::string* data);
// Decodes a file list; false when the bytes are inconsistent.
bool DecodeTxnFiles(std::string_view data, std::vector<std::string>* paths);

// The path a data file is listed under: absolute, so that a program started
// in another directory finds it. On failure the name as given.
std::string ListedPath(const std::string& os_file);

// A transaction found in the control file.
struct LeftTransaction {
  std::uint32_t txn = 0;
  bool listed = false;             // a file list exists
  std::vector<std::string> files;  // the list
};

// Reads every transaction recorded in `tcf`. The caller holds the control
// file alone, so each one found is left behind. Returns the store's error on
// failure (then `out` is incomplete and must not be acted on).
Status FindLeftTransactions(Store& tcf, std::vector<LeftTransaction>* out);

// True when data file `path` no longer needs the entry of `txn`: its header,
// read from disk, is valid and not prepared for `txn`. False when it is, or
// when the file cannot be read (missing, unreadable, a torn or damaged
// header).
bool FileReleasedTransaction(const std::string& path, std::uint32_t txn);

// Inside an update of `tcf` (held alone): removes the entries of the
// transactions in `left` whose listed files have all released them. Returns
// the store's error of a failed removal.
Status RemoveReleasedTransactions(Store& tcf, const std::vector<LeftTransaction>& left);

// Inside an update of data file `data`, with the control file `tcf` held
// alone: removes the marker entries of transactions other than `own` that
// the control file no longer records. Such a transaction finished, or was
// cleaned up, and nothing consults its marker any more; a program killed
// between removing the control file's entry and the markers leaves them.
Status RemoveStaleMarkers(Store& data, Store& tcf, std::uint32_t own);

// After the control file has been let go: settles the listed files of every
// transaction in `left` (writes the outcome of a prepared header, removes
// the marker), then, when some transaction's entry is still in the control
// file and all its files have now released it, opens the control file alone
// (one attempt, no waiting) and removes it. Best effort: failures leave
// entries for a later cleanup and are not reported.
void SettleLeftTransactions(const std::string& control, const std::vector<LeftTransaction>& left);

}  // namespace sums::data::brv
