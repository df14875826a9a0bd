// Trace texts of the file drivers: the operation line, the declaration dump
// and the record, memo, hex and key dumps.
//
// The *Text functions build the exact text (every line ends with "\r\n") from
// a file's per-file driver state; they have no side effects. `AppendToLog`
// writes a text to a trace file with the append-and-close discipline: the
// file is opened for each text (created when missing, never truncated),
// written at its end in a single write and closed again, so that several
// threads and processes can share one log.
//
// Thread-safety: the builders only read their arguments; AppendToLog may be
// called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/declaration.h"
#include "data/driver.h"

namespace sums::data {

// Appends `text` to the file at `path`. Returns false when the file cannot be
// opened or written (the trace is best effort; the operation goes on).
bool AppendToLog(const std::string& path, std::string_view text);

// The declaration of the file, written out as FILE declaration text.
// `driver_name` is the driver's registration name.
std::string DeclarationDumpText(const FileDecl& file, const DriverState& state,
                                const std::string& driver_name);

// One field's record-dump line: "  LABEL             : value\r\n".
std::string FieldDumpLine(const FieldDesc& field, const uint8_t* record);

// Sixteen bytes a line: hex, " | ", then the bytes as characters.
std::string HexDumpText(const uint8_t* bytes, size_t size);

// The record buffer: every memo (label line, then a hex dump of its contents
// without trailing filler), every field but GROUPs, then an empty line.
std::string RecordDumpText(const DriverState& state, const uint8_t* record);

// The key's component fields in component order, then an empty line.
std::string KeyDumpText(const DriverState& state, const KeyDecl& key, const uint8_t* record);

// The trace line of one operation. `key_number` is the key's place among the
// file's keys (from 1), used only when `key` is given. `error` 0 or -1 writes
// no error part; 90 writes "File Error: " with `os_error_text`; any other
// code "Error: " with the error's message. `hundredths` is the time taken.
std::string TraceLineText(int op, const std::string& file_label, const KeyDecl* key, int key_number,
                          int thread, int error, const std::string& os_error_text, long hundredths);

// The text of an error number as the error state shows it.
std::string ErrorMessageText(int code);

}  // namespace sums::data
