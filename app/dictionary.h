// The program's data dictionary: its two data files, their keys, the
// relation between them and the managers through which windows reach them.
//
//   Customer  (label "CUSTOMER", 68-byte records, prefix CUS)
//             CUS:CUSID LONG, CUS:NAME STRING 20, CUS:SUBURB STRING 20,
//             CUS:PHONE STRING 20, CUS:STARTDATE LONG
//             keys CUS:ByName (no duplicates), CUS:ByStartDateName,
//             CUS:ByPhone, CUS:BySuburb, CUS:ByID (primary, numbered
//             automatically)
//   Goods     (label "GOODS", 24-byte records, prefix GOD)
//             GOD:CUSID LONG, GOD:GOODS STRING 20; key GOD:ByID
//
// One customer has many goods records, linked by CUS:CUSID = GOD:CUSID
// through GOD:ByID: changing a customer's number rewrites its goods
// records, deleting a customer deletes them (both cascade).
//
// The data files live in the working directory (the program's data
// directory) as CUSTOMER.BRV and GOODS.BRV; a missing file is created the
// first time a window opens it.
//
// StartDictionary sets up the managers (files are not opened yet);
// ShutdownDictionary shuts them down, relation managers first asking their
// file managers to shut down. Both run on the program's first thread, after
// the INI manager starts and before it shuts down respectively. Calling
// StartDictionary again after a shutdown starts afresh; ShutdownDictionary
// is safe to call twice.
//
// Thread-safety: as all program code, under the runtime lock.
#pragma once

#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "data/dictionary.h"

namespace sums::app {

// The managers of the two files: the class layer's managers with the
// dictionary's settings; the relation managers shut their file manager
// down first.
class CustomerFileManager : public classes::FileManager {};
class GoodsFileManager : public classes::FileManager {};

class CustomerRelationManager : public classes::RelationManager {
 public:
  void Shutdown() override;
};

class GoodsRelationManager : public classes::RelationManager {
 public:
  void Shutdown() override;
};

// The four global references. The relation managers' are set when the
// dictionary starts; each file manager's once it has been initialised, and
// cleared when it is shut down. Null outside that time.
extern classes::FileManager* CustomerFile;
extern classes::RelationManager* CustomerRelations;
extern classes::FileManager* GoodsFile;
extern classes::RelationManager* GoodsRelations;

// The file declarations and their record buffers (the program's records:
// windows read and write CUS: and GOD: fields here).
data::DeclaredFile& Customer();
data::DeclaredFile& Goods();
data::CustomerRecord& CustomerBuffer();
data::GoodsRecord& GoodsBuffer();

void StartDictionary();
void ShutdownDictionary();

}  // namespace sums::app
