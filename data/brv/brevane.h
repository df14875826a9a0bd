// The native file driver "BREVANE": the operations of the driver interface
// (data/driver.h) on native data files (data/brv/format.h, store.h, table.h).
//
// Per file declaration the driver keeps a BrevaneFile (its DriverFileData):
// an open Store on the operating-system file, the Table the declaration
// names, the processing sequence, the held and watched record and the
// STREAM/LOGOUT state. Two declarations of one file use two Stores, so they
// exclude each other through the lock regions exactly as two programs do.
//
// Held records: a NEXT or PREVIOUS that wants to hold (HOLD before it) and
// meets a record another program holds reads again until the HOLDfilesec
// time-out has passed, then answers 43. A failed read ends the processing
// sequence, so a program that wants to skip held records (the file
// manager's SKIPHELDRECORDS) asks the driver to: after SEND "SKIPHELD=ON"
// such a read passes the held record and goes on to the next one.
//
// Commit policy: every record-changing operation commits at once, except in
// STREAM mode (commit after 5000 operations or more than 39 pending changes,
// and at FLUSH) and inside LOGOUT (COMMIT commits, ROLLBACK drops).
//
// Transactions over several files: COMMIT with more than one changed file
// takes a transaction number, records it in the transaction control file,
// writes a marker entry into every changed data file and commits each data
// file together with its marker, then removes the control file's record and
// finally the markers. A data file whose commit was interrupted keeps a
// prepared header that its readers resolve through the control file's record
// (data/brv/store.h), so every file ends wholly with or wholly without the
// transaction. Records and markers of transactions whose program was killed
// are cleaned up by later transactions once no file needs them
// (data/brv/txn_control.h).
//
// Corruption: a failed consistency check halts through HaltCorrupt (the
// message "Possible data corruption in file (N)").
//
// Thread-safety: the driver frame serialises operations (data/driver.h).
#pragma once

#include <string>

#include "data/driver.h"

namespace sums::data::brv {

// The driver's single instance.
Driver* BrevaneDriver();

// Splits a file name into the operating-system file and the table name: the
// separator "\!" ends the file part unless the text before it is an existing
// directory; without a separator the table is "UNNAMED". A file part without
// an extension gets ".BRV".
void SplitFileName(const std::string& name, std::string* os_file, std::string* table);

// The transaction control file for a data file: the process's TCF setting
// when set, else "brevane.tcf" in the data file's directory.
std::string ControlFileFor(const std::string& os_file);

}  // namespace sums::data::brv
