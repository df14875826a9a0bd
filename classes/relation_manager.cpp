/*
 * Enforces referential-integrity rules between a data file and its related files when records of
 * the file are updated or deleted. Each RelationManager wraps a FileManager (ME) and a list of
 * relations. UpdateRecord and DeleteRecord open every reachable file through a walk and may frame
 * the work in LOGOUT … COMMIT. They change ME, then call CascadeUpdate or CascadeDelete on each
 * related file's manager. Those cascades find related records by positioning a key at the linking
 * values (ReadFirstLinked), loop until none match, and then restore the related buffer from a
 * snapshot.
 */
#include "classes/relation_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "runtime/types.h"
#include "runtime/value.h"

namespace sums::classes {

namespace {

// Process-wide walk number. A top-level walk increments it, and each manager visited stores the
// current value in LASTTOUCHED, so a nested call that finds its own mark returns at once.
std::atomic<int32_t> g_walk{0};

// Maps a 1-based field number to its descriptor. Returns null when there is no file, the number is
// outside 1..Fields().size(), or offset plus size runs past the record; for example, offset 40 and
// size 10 need RecordLength() of at least 50. The 64-bit sum keeps that check from wrapping.
const data::FieldDesc* FieldOf(FileManager* file, int field) {
  if (!file || field < 1 || size_t(field) > file->Fields().size()) return nullptr;
  const data::FieldDesc& f = file->Fields()[field - 1];
  if (uint64_t(f.offset) + f.size > file->RecordLength()) return nullptr;
  return &f;
}

// The bytes of a field in its file's record buffer.
std::vector<uint8_t> FieldBytes(FileManager* file, int field) {
  // An empty result never equals a real field value, because every comparison is against bytes of
  // the descriptor's size.
  const data::FieldDesc* f = FieldOf(file, field);
  uint8_t* record = file ? file->Record() : nullptr;
  if (!f || !record) return {};
  return std::vector<uint8_t>(record + f->offset, record + f->offset + f->size);
}

// Writes `bytes` (a value of `from`'s type) into `to` at `target`, through
// the runtime's field conversions so that fields of different types link.
void ConvertInto(const data::FieldDesc& from, const std::vector<uint8_t>& bytes, const data::FieldDesc& to,
                 uint8_t* target) {
  // Bytes whose length differs from the source descriptor are dropped, and target is left
  // unchanged.
  if (bytes.size() != from.size) return;
  // With identical type, size and decimals the raw bytes are copied, skipping the conversion
  // through Value.
  if (from.type == to.type && from.size == to.size && from.decimals == to.decimals) {
    std::memcpy(target, bytes.data(), bytes.size());
    return;
  }
  Value v;
  // An unsupported source type leaves target untouched, and the result of WriteField is ignored.
  if (ReadField(static_cast<TypeCode>(from.type), from.size, from.decimals, bytes.data(), &v) ==
      FieldResult::kUnsupported)
    return;
  (void)WriteField(static_cast<TypeCode>(to.type), to.size, to.decimals, target, v);
}

// True when RIGHT of `pair` in the related record holds `value` (a value of
// LEFT's type).
bool Holds(const LinkField& pair, const std::vector<uint8_t>& value) {
  const data::FieldDesc* left = FieldOf(pair.left_file, pair.LEFT);
  const data::FieldDesc* right = FieldOf(pair.right_file, pair.RIGHT);
  if (!left || !right) return false;
  std::vector<uint8_t> mine = FieldBytes(pair.right_file, pair.RIGHT);
  std::vector<uint8_t> as_left(left->size, 0);
  // A string target is pre-filled with spaces and any other type with zeros, so the converted
  // RIGHT value is compared byte for byte with LEFT's full width.
  if (left->type == data::kTypeString) std::fill(as_left.begin(), as_left.end(), ' ');
  ConvertInto(*right, mine, *left, as_left.data());
  return as_left == value;
}

// Fills a key field with the lowest value of its order (the highest for a
// descending component), so that SET positions before every record that
// matches the linking fields.
void SetLowest(const data::FieldDesc& f, uint8_t* at, bool ascending) {
  // String-like and group fields are filled bytewise: 0x00 sorts first in ascending order and 0xFF
  // first in descending order.
  switch (f.type) {
    case data::kTypeString:
    case data::kTypeCstring:
    case data::kTypePstring:
    case data::kTypeGroup:
      std::memset(at, ascending ? 0x00 : 0xFF, f.size);
      // A Pstring's first byte is its length, so it is set to 0 for ascending or to size-1 for
      // descending; for example, size 21 gives 20.
      if (f.type == data::kTypePstring && f.size > 0) at[0] = ascending ? 0 : static_cast<uint8_t>(f.size - 1);
      return;
    default: {
      // Numeric types get minus or plus infinity through WriteField, whose result is ignored.
      double extreme = ascending ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      (void)WriteField(static_cast<TypeCode>(f.type), f.size, f.decimals, at, Value::Real(extreme));
      return;
    }
  }
}

}  // namespace

int32_t RelationWalkCounter() {
  return g_walk.load();
}

// ---------------------------------------------------------------- set-up

void RelationManager::Initialize(FileManager* file_manager, bool use_logout) {
  // Clears the relation list, so relations and links must be added after this call.
  ME = file_manager;
  USELOGOUT = use_logout ? 1 : 0;
  RELATIONS.clear();
  LASTTOUCHED = 0;
}

void RelationManager::AddRelation(RelationManager* related, RelationMode update_mode, RelationMode delete_mode,
                                  data::KeyDecl* his_key) {
  // A new relation has no linking fields yet; AddRelationLink appends to the last relation added,
  // so links must directly follow their AddRelation.
  Relation r;
  r.FILE = related;
  r.HISKEY = his_key;
  r.UPDATEMODE = update_mode;
  r.DELETEMODE = delete_mode;
  RELATIONS.push_back(std::move(r));
}

bool RelationManager::AddRelationLink(std::string_view left, std::string_view right) {
  // The related manager and its file manager must both exist, because RIGHT is looked up in the
  // related file's field list.
  if (RELATIONS.empty() || !ME || !RELATIONS.back().FILE || !RELATIONS.back().FILE->ME) return false;
  LinkField pair;
  pair.left_file = ME;
  pair.LEFT = ME->FieldNumber(left);
  pair.right_file = RELATIONS.back().FILE->ME;
  pair.RIGHT = pair.right_file->FieldNumber(right);
  // FieldNumber gives 0 for an unknown label, and in that case nothing is appended.
  if (pair.LEFT == 0 || pair.RIGHT == 0) return false;
  RELATIONS.back().FIELDS.push_back(std::move(pair));
  return true;
}

void RelationManager::Shutdown() {
  // Leaves everything empty, so a second call finds nothing to release.
  for (Relation& r : RELATIONS) r.FIELDS.clear();
  RELATIONS.clear();
  RELATIONS.shrink_to_fit();
}

// ---------------------------------------------------------------- walks

Level RelationManager::Walk(bool nested, bool open) {
  // For example, with g_walk at 7, A.Walk(false) sets 8, B is reached nested and takes 8, and when
  // the walk returns to A it sees 8 and stops; this ends cycles.
  if (!nested)
    LASTTOUCHED = ++g_walk;
  else if (LASTTOUCHED == g_walk.load())
    return Level::GoOn;
  else
    LASTTOUCHED = g_walk.load();
  if (!ME) return Level::GoOn;
  if (open) {
    // Every file counts a use, but only the file where the walk starts is opened at once with
    // kOpenNow.
    Level level = ME->OpenUse();
    if (level != Level::GoOn) return level;
    if (!nested) {
      level = ME->EnsureOpen(EnsureMode::kOpenNow);
      if (level != Level::GoOn) return level;
    }
  } else {
    (void)ME->CloseFile();
  }
  for (Relation& r : RELATIONS) {
    if (!r.FILE) continue;
    // Related managers continue the same walk as nested calls, so g_walk grows once per top-level
    // call. The first failing level ends the loop.
    Level level = open ? r.FILE->OpenRelated(true) : r.FILE->ReleaseRelated(true);
    if (level != Level::GoOn) return level;
  }
  return Level::GoOn;
}

Level RelationManager::OpenRelated(bool nested) {
  return Walk(nested, true);
}

Level RelationManager::ReleaseRelated(bool nested) {
  return Walk(nested, false);
}

void RelationManager::QuickScan(bool on, bool related, bool nested) {
  // Uses the same walk marking as Walk, so cyclic relations are visited once.
  if (!nested)
    LASTTOUCHED = ++g_walk;
  else if (LASTTOUCHED == g_walk.load())
    return;
  else
    LASTTOUCHED = g_walk.load();
  if (ME) {
    data::OpArgs args;
    // The setting reaches the file as text through kOpSEND, and the result of that call is
    // ignored.
    args.text = on ? "QUICKSCAN=on" : "QUICKSCAN=off";
    (void)ME->Run(data::kOpSEND, args);
  }
  if (!related) return;
  // Each related manager recurses with related set, so the setting spreads to the whole reachable
  // graph.
  for (Relation& r : RELATIONS)
    if (r.FILE) r.FILE->QuickScan(on, true, true);
}

void RelationManager::SetQuickScan(bool on, bool related) {
  QuickScan(on, related, false);
}

std::vector<FileManager*> RelationManager::ReachableFiles() {
  std::vector<RelationManager*> seen{this};
  std::vector<FileManager*> files;
  // The loop is breadth-first and indexed because seen grows during the loop and push_back may
  // reallocate it. Managers are de-duplicated by pointer, and files are too, since two managers
  // may share one FileManager.
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]->ME && std::find(files.begin(), files.end(), seen[i]->ME) == files.end())
      files.push_back(seen[i]->ME);
    for (Relation& r : seen[i]->RELATIONS)
      if (r.FILE && std::find(seen.begin(), seen.end(), r.FILE) == seen.end()) seen.push_back(r.FILE);
  }
  return files;
}

// ---------------------------------------------------------------- transactions

bool RelationManager::BeginTransaction() {
  std::vector<FileManager*> files = ReachableFiles();
  for (FileManager* file : files) {
    // Only files in use take part: a related file that could not be opened
    // has nothing to frame.
    if (!file->Info().USED) continue;
    // LOGOUT is issued file by file; a nonzero result is a failure.
    if (file->Run(data::kOpLOGOUT) != 0) {
      // The error state is saved before the rollback and restored after it, so the message reports
      // the LOGOUT failure and not the rollback.
      SavedErrorState error;
      for (FileManager* other : files)
        if (other->InTransaction()) {
          (void)other->Run(data::kOpROLLBACK);
          break;
        }
      error.Restore();
      (void)file->RaiseFileError(msg::TransactionCancelled);
      return false;
    }
  }
  return true;
}

Level RelationManager::RaiseRolledBack(int error) {
  // Whatever the transaction did so far is undone before the message shows,
  // so other programs never wait on a box for the files.
  if (ME->InTransaction()) RollbackPreservingError();
  Level level = ME->RaiseFileError(error);
  // GoOn is turned into Notify so that callers always see a failure.
  return level == Level::GoOn ? Level::Notify : level;
}

void RelationManager::RollbackPreservingError() {
  SavedErrorState error;
  if (ME && ME->InTransaction()) (void)ME->Run(data::kOpROLLBACK);
  error.Restore();
}

// ---------------------------------------------------------------- update

void RelationManager::SaveLinkValues() {
  for (Relation& r : RELATIONS)
    for (LinkField& pair : r.FIELDS) pair.BUFFER = FieldBytes(pair.left_file, pair.LEFT);
}

Level RelationManager::UpdateRecord(bool from_form) {
  if (!ME) return Level::Notify;
  // The related files are opened first so cascades can reach them. Every exit below calls
  // ReleaseRelated(false) to balance this call.
  Level level = OpenRelated(false);
  if (level != Level::GoOn) return level;
  bool framed = false;
  if (USELOGOUT) {
    if (!BeginTransaction()) {
      (void)ReleaseRelated(false);
      return Level::Notify;
    }
    framed = true;
  }
  level = from_form ? ME->UpdateFromForm() : ME->TryUpdate();
  if (level != Level::GoOn) {
    if (framed) RollbackPreservingError();
    FileInfo& info = ME->Info();
    // The form mode has already shown its message; the try mode reports here.
    if (level == Level::Notify && !from_form) (void)ME->ReportLastError();
    if (level == Level::Notify && from_form && info.LASTERROR != msg::RecordChanged &&
        info.LASTERROR != msg::RecordChangedRedisplay)
      (void)ME->ReportLastError();
    // A record changed by someone else returns Notify; any other failure returns Retry.
    bool changed = info.LASTERROR == msg::RecordChanged || info.LASTERROR == msg::RecordChangedRedisplay;
    (void)ReleaseRelated(false);
    return changed ? Level::Notify : Level::Retry;
  }
  // Only relations that have an update mode and whose linking bytes differ from BUFFER cascade.
  // For example, a customer number changed from 100 to 101 rewrites the related records that hold
  // 100.
  for (Relation& r : RELATIONS) {
    if (r.UPDATEMODE == RelationMode::kNone || !r.FILE) continue;
    bool changed = false;
    for (LinkField& pair : r.FIELDS)
      if (pair.BUFFER != FieldBytes(pair.left_file, pair.LEFT)) changed = true;
    if (!changed) continue;
    level = r.FILE->CascadeUpdate(r.HISKEY, r.FIELDS, r.UPDATEMODE);
    if (level != Level::GoOn) {
      if (framed) RollbackPreservingError();
      // The linking fields go back to their saved values.
      uint8_t* record = ME->Record();
      for (LinkField& pair : r.FIELDS) {
        const data::FieldDesc* f = FieldOf(pair.left_file, pair.LEFT);
        // Each saved value is restored only when its size still matches the field.
        if (f && record && pair.BUFFER.size() == f->size) std::memcpy(record + f->offset, pair.BUFFER.data(), f->size);
      }
      // Without a transaction the changed record has been written already:
      // write the saved linking values back so the files stay consistent.
      if (!framed) (void)ME->TryUpdate();
      (void)ReleaseRelated(false);
      return level;
    }
  }
  if (framed && ME->Run(data::kOpCOMMIT) != 0) {
    RollbackPreservingError();
    level = ME->RaiseFileError(msg::PutError);
    (void)ReleaseRelated(false);
    return level == Level::GoOn ? Level::Notify : level;
  }
  (void)ReleaseRelated(false);
  // BUFFER is refreshed so the next update compares against what is now stored.
  SaveLinkValues();
  return Level::GoOn;
}

bool RelationManager::ReadFirstLinked(data::KeyDecl* key, LinkFields& pairs,
                                      const std::vector<std::vector<uint8_t>>& values) {
  if (!ME || !key) return false;
  uint8_t* record = ME->Record();
  if (!record) return false;
  // Key fields that are no linking field start at their lowest value.
  for (int32_t component : key->components) {
    // A negative component marks a descending key part, and the field number is its absolute
    // value.
    int field = component < 0 ? -component : component;
    const data::FieldDesc* f = FieldOf(ME, field);
    // Every key field is first set to its lowest value, and the linking fields are then
    // overwritten with the values. SET therefore lands before the first record with that linking
    // prefix; for example, with key (custno, -date), date becomes plus infinity and custno becomes
    // the value.
    if (f) SetLowest(*f, record + f->offset, component >= 0);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const data::FieldDesc* left = FieldOf(pairs[i].left_file, pairs[i].LEFT);
    const data::FieldDesc* right = FieldOf(ME, pairs[i].RIGHT);
    if (!left || !right) return false;
    // values hold data in LEFT's type and are converted into RIGHT's type.
    ConvertInto(*left, values[i], *right, record + right->offset);
  }
  if (ME->RunWithKey(data::kOpSETkeykey, key) != 0) return false;
  if (ME->Run(data::kOpNEXT) != 0) return false;
  // NEXT may reach a record with other linking values, so every pair is checked before a match is
  // reported.
  for (size_t i = 0; i < pairs.size(); ++i)
    if (!Holds(pairs[i], values[i])) return false;
  return true;
}

Level RelationManager::CascadeUpdate(data::KeyDecl* key, LinkFields& pairs, RelationMode mode) {
  if (mode == RelationMode::kNone || !ME || pairs.empty()) return Level::GoOn;
  std::vector<std::vector<uint8_t>> old_values, new_values;
  for (LinkField& pair : pairs) {
    old_values.push_back(pair.BUFFER);
    new_values.push_back(FieldBytes(pair.left_file, pair.LEFT));
  }
  // Without a key there is no way to find the related records.
  if (!key) return Level::GoOn;  // no key over the linking fields: nothing to find them by
  // The snapshot is taken so the related file's buffer returns to its previous state after the
  // loop.
  int32_t kept = ME->SnapshotBuffer();
  Level level = Level::GoOn;
  // Each pass searches again from the lowest key position. A rewritten or cleared record no longer
  // holds the old values, so the next search finds the next matching record, and the loop ends
  // when none matches.
  while (ReadFirstLinked(key, pairs, old_values)) {
    // Restrict refuses the change as soon as any related record exists.
    if (mode == RelationMode::kRestrict) {
      level = RaiseRolledBack(msg::RestrictUpdate);
      break;
    }
    uint8_t* record = ME->Record();
    for (size_t i = 0; i < pairs.size(); ++i) {
      const data::FieldDesc* left = FieldOf(pairs[i].left_file, pairs[i].LEFT);
      const data::FieldDesc* right = FieldOf(ME, pairs[i].RIGHT);
      if (mode == RelationMode::kClear)
        ME->ClearField(record, pairs[i].RIGHT);
      else if (left && right)
        ConvertInto(*left, new_values[i], *right, record + right->offset);
    }
    // still_linked is checked after the rewrite and is true when the new bytes, read back in
    // LEFT's type, still equal the old values.
    bool still_linked = true;
    for (size_t i = 0; i < pairs.size(); ++i)
      if (!Holds(pairs[i], old_values[i])) still_linked = false;
    if (ME->Run(data::kOpPUT) != 0) {
      level = RaiseRolledBack(msg::PutError);
      break;
    }
    // A record whose new linking values equal the old ones would be found
    // again for ever; nothing more can change.
    if (still_linked) break;
  }
  ME->RestoreSnapshot(kept, true);
  return level;
}

// ---------------------------------------------------------------- delete

Level RelationManager::ApplyDeleteRules() {
  for (Relation& r : RELATIONS) {
    if (r.DELETEMODE == RelationMode::kNone || !r.FILE) continue;
    Level level = r.FILE->CascadeDelete(r.HISKEY, r.FIELDS, r.DELETEMODE);
    if (level != Level::GoOn) return level;
  }
  return Level::GoOn;
}

Level RelationManager::CascadeDelete(data::KeyDecl* key, LinkFields& pairs, RelationMode mode) {
  if (mode == RelationMode::kNone || !ME || pairs.empty() || !key) return Level::GoOn;
  std::vector<std::vector<uint8_t>> values;
  // Values are read from the current LEFT bytes, which belong to the record about to be deleted.
  for (LinkField& pair : pairs) values.push_back(FieldBytes(pair.left_file, pair.LEFT));
  int32_t kept = ME->SnapshotBuffer();
  Level level = Level::GoOn;
  while (ReadFirstLinked(key, pairs, values)) {
    if (mode == RelationMode::kRestrict) {
      level = RaiseRolledBack(msg::RestrictDelete);
      break;
    }
    if (mode == RelationMode::kClear) {
      uint8_t* record = ME->Record();
      for (LinkField& pair : pairs) ME->ClearField(record, pair.RIGHT);
      bool still_linked = true;
      for (size_t i = 0; i < pairs.size(); ++i)
        if (!Holds(pairs[i], values[i])) still_linked = false;
      if (ME->Run(data::kOpPUT) != 0) {
        level = RaiseRolledBack(msg::PutError);
        break;
      }
      // A record that clearing leaves still holding the values would be found again, so the loop
      // stops.
      if (still_linked) break;
      continue;
    }
    // Cascade: the related record's own rules first, then the record.
    level = ApplyDeleteRules();
    if (level != Level::GoOn) break;
    if (ME->Run(data::kOpDELETE) != 0) {
      level = RaiseRolledBack(msg::DeleteError);
      break;
    }
  }
  ME->RestoreSnapshot(kept, true);
  return level;
}

Level RelationManager::DeleteRecord(bool ask) {
  if (!ME) return Level::Notify;
  if (ask && ME->RaiseFileError(msg::ConfirmDelete) != Level::GoOn) return Level::Notify;
  for (;;) {
    // The position is taken on each pass so the record can be re-read inside the transaction
    // before anything is deleted.
    std::string position = ME->RecordPosition();
    Level level = OpenRelated(false);
    if (level != Level::GoOn) return level;
    bool framed = false;
    if (USELOGOUT) {
      if (!BeginTransaction()) {
        (void)ReleaseRelated(false);
        return Level::Notify;
      }
      framed = true;
    }
    bool failed = false;
    bool restricted = false;
    if (ME->ReReadAt(position) != Level::GoOn) {
      failed = true;
      if (framed) RollbackPreservingError();
      (void)ME->RaiseFileError(msg::DeleteError);
    }
    for (Relation& r : RELATIONS) {
      if (failed) break;
      if (r.DELETEMODE == RelationMode::kNone || !r.FILE) continue;
      // The messages of the rules are shown inside; the work they did is
      // undone below before anything else is shown.
      level = r.FILE->CascadeDelete(r.HISKEY, r.FIELDS, r.DELETEMODE);
      if (level != Level::GoOn) {
        failed = true;
        // Restrict failures return Notify without offering a retry.
        restricted = r.DELETEMODE == RelationMode::kRestrict;
        if (framed) RollbackPreservingError();
      }
    }
    if (!failed) {
      if (ME->Run(data::kOpDELETE) != 0) {
        failed = true;
        if (framed) RollbackPreservingError();
        (void)ME->RaiseFileError(msg::DeleteError);
      } else if (framed && ME->Run(data::kOpCOMMIT) != 0) {
        failed = true;
        RollbackPreservingError();
        (void)ME->RaiseFileError(msg::DeleteError);
      }
    }
    (void)ReleaseRelated(false);
    if (!failed) return Level::GoOn;
    if (restricted) return Level::Notify;
    // Other failures ask whether to retry; a GoOn answer runs the whole sequence again from the
    // saved position.
    level = ME->RaiseFileError(msg::RetryDelete);
    if (level != Level::GoOn) return level;
  }
}

Level RelationManager::CancelReservedNumber() {
  if (!ME) return Level::GoOn;
  // The file manager receives this relation manager along with the request.
  return ME->CancelReservedNumber(this);
}

}  // namespace sums::classes
