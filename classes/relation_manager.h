// The relation manager: one data file's links to other files and the
// referential-integrity rules that changing and deleting its records obey.
//
// A RelationManager wraps the FileManager of its file (ME) and lists the
// relations to other files (RELATIONS): the related file's relation manager,
// the pairs of linking fields (a field of this file and the field of the
// related file that must hold the same value), the related file's key over
// its linking fields, and what happens to the related records when this
// record's linking fields change (UPDATEMODE) or this record is deleted
// (DELETEMODE):
//   kNone      nothing
//   kClear     the related records' linking fields are cleared
//   kRestrict  the change is refused while related records exist
//   kCascade   the related records follow (linking fields rewritten, or the
//              records deleted, applying their own delete rules first)
//
// Walks. OpenRelated and ReleaseRelated count one more (one less) use of
// this file and of every file reachable through RELATIONS, each once per
// walk: a call with the nested flag clear starts a walk (a program-wide walk
// counter grows) and every relation manager reached remembers the walk in
// LASTTOUCHED, so cyclic relations end. SetQuickScan walks the same way.
//
// Transactions. With USELOGOUT, UpdateRecord and DeleteRecord frame their
// work over this file and the related files in LOGOUT ... COMMIT; anything
// that fails is rolled back before its message is shown, so both files are
// left as they were.
//
// Ownership: the manager refers to its file manager and to the related
// relation managers; it owns its relation list and linking-field pairs.
// Shutdown (safe twice) releases them.
//
// Thread-safety: used by one thread at a time (the runtime lock). The walk
// counter is process-wide.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "classes/file_manager.h"

namespace sums::classes {

// Referential-integrity mode of a relation (UPDATEMODE, DELETEMODE).
enum class RelationMode : uint8_t { kNone = 0, kClear = 1, kRestrict = 2, kCascade = 3 };

// One linking-field pair: LEFT a field of this file, RIGHT the field of the
// related file, BUFFER the copy of LEFT taken by SaveLinkValues.
struct LinkField {
  FileManager* left_file = nullptr;
  int LEFT = 0;  // field number in left_file's record, from 1
  FileManager* right_file = nullptr;
  int RIGHT = 0;  // field number in right_file's record, from 1
  std::vector<uint8_t> BUFFER;
};
using LinkFields = std::vector<LinkField>;

class RelationManager;

// One entry of RELATIONS.
struct Relation {
  RelationManager* FILE = nullptr;
  LinkFields FIELDS;
  data::KeyDecl* HISKEY = nullptr;
  RelationMode UPDATEMODE = RelationMode::kNone;
  RelationMode DELETEMODE = RelationMode::kNone;
};

class RelationManager {
 public:
  RelationManager() = default;
  virtual ~RelationManager() = default;
  RelationManager(const RelationManager&) = delete;
  RelationManager& operator=(const RelationManager&) = delete;

  // Binds the manager to its file's manager.
  void Initialize(FileManager* file_manager, bool use_logout);
  // Adds a relation to `related`; the pairs follow with AddRelationLink.
  void AddRelation(RelationManager* related, RelationMode update_mode, RelationMode delete_mode,
                   data::KeyDecl* his_key);
  // Adds a linking pair to the last relation added: `left` a field label of
  // this file, `right` one of the related file. Returns false (and adds
  // nothing) when there is no relation or a label names no field.
  bool AddRelationLink(std::string_view left, std::string_view right);

  // ---- virtual operations, in slot order ----
  [[nodiscard]] virtual Level CancelReservedNumber();                    // 0
  virtual Level ReleaseRelated(bool nested);                              // 1
  [[nodiscard]] virtual Level DeleteRecord(bool ask);                    // 2
  // On the related file's manager: applies `mode` to the records whose
  // linking fields (RIGHT of `pairs`) hold the values of LEFT.
  [[nodiscard]] virtual Level CascadeDelete(data::KeyDecl* key, LinkFields& pairs, RelationMode mode);  // 3
  virtual void Shutdown();                                                // 4
  [[nodiscard]] virtual Level OpenRelated(bool nested);                  // 5
  virtual void SaveLinkValues();                                          // 6
  virtual void SetQuickScan(bool on, bool related);                      // 7
  [[nodiscard]] virtual Level UpdateRecord(bool from_form);              // 8
  // On the related file's manager: the records whose linking fields hold
  // the saved values (BUFFER of `pairs`) get LEFT's new values (kCascade),
  // are cleared (kClear) or refuse the change (kRestrict).
  [[nodiscard]] virtual Level CascadeUpdate(data::KeyDecl* key, LinkFields& pairs, RelationMode mode);  // 9

  // ---- fields, in order ----
  FileManager* ME = nullptr;
  std::vector<Relation> RELATIONS;
  RelationManager* ALIASFILE = nullptr;
  uint8_t USELOGOUT = 0;
  int32_t LASTTOUCHED = 0;

 private:
  Level Walk(bool nested, bool open);
  void QuickScan(bool on, bool related, bool nested);
  // This file and every file reachable through RELATIONS, each once.
  std::vector<FileManager*> ReachableFiles();
  // LOGOUT over ReachableFiles(); on failure rolls back, raises 21 and
  // returns false.
  bool BeginTransaction();
  void RollbackPreservingError();
  // Rolls back a transaction in progress, then raises `error` on ME; a
  // GoOn answer becomes Notify (the operation did fail).
  Level RaiseRolledBack(int error);
  // Positions the related file at the first record whose linking fields
  // hold `values` and reads it. True when such a record is in the buffer.
  bool ReadFirstLinked(data::KeyDecl* key, LinkFields& pairs, const std::vector<std::vector<uint8_t>>& values);
  // Applies this file's own delete rules to the record in its buffer.
  Level ApplyDeleteRules();
};

// The program-wide walk counter (for tests and tools).
int32_t RelationWalkCounter();

}  // namespace sums::classes
