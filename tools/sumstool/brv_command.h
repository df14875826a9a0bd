// Subcommands of "sumstool brv".
//
// Each data-file subcommand (dump, import, export, info, verify, ...) lives in
// its own cmd_brv*.cpp and registers itself with a file-scope
// `BrvSubcommandRegistration`; cmd_brv.cpp dispatches "sumstool brv NAME ..."
// to it. "sumstool brv NAME --help" prints the subcommand's usage. Exit codes
// as for every command: 0 success, 1 the operation failed, 2 wrong usage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sumstool/command.h"

namespace sums::data {
struct FieldDesc;
}

namespace sums::tool {

struct BrvSubcommand {
  const char* name;              // word typed after "sumstool brv"
  const char* summary;           // one line for "sumstool brv help"
  const char* usage;             // full usage text
  int (*run)(const Args& args);  // the arguments after the subcommand name
};

struct BrvSubcommandRegistration {
  explicit BrvSubcommandRegistration(const BrvSubcommand& subcommand);
};

const std::vector<BrvSubcommand>& BrvSubcommands();

// Prints the subcommand's usage (and `why`) to stderr and returns 2.
int BrvUsageError(const BrvSubcommand& subcommand, const std::string& why = {});

// The one rule for names every subcommand uses: FILE (with the table part
// "\!NAME" or --table) names the operating-system file the driver opens,
// and a name without an extension gets ".BRV".
std::string BrvTableName(const std::string& file, const std::string& table);
std::string BrvOsFile(const std::string& file, const std::string& table = {});

// Why the operating-system file `os_file` cannot be a data file to read
// ("" when it may be one): a name the system refuses, a directory, a file
// too short to hold a header. `must_exist` false accepts a missing file.
std::string BrvFileProblem(const std::string& os_file, bool must_exist, const std::string& given = {});

// Writes all of `bytes` to standard output at once (whole records: a halt
// in between never leaves half of one). False when the output refused them;
// the caller reports it with BrvOutputFailed.
bool BrvWriteOut(const std::string& bytes);
// Reports a failed write or flush of standard output and returns 1.
int BrvOutputFailed(const char* subcommand);

// A field's value as text, as export and view print it: numbers in decimal,
// SREAL and REAL in the shortest form that reads back as the same value,
// DATE and TIME as their raw 32-bit value (so that an export reads back
// unchanged), STRING without its padding, CSTRING up to its NUL, PSTRING by
// its length byte. Other types (and arrays, overlays) give "".
std::string BrvFieldText(const data::FieldDesc& field, const uint8_t* record);

// `text` as one CSV field: quoted (with quotes doubled) when it holds a comma,
// a quote or a line break, or begins or ends with a blank that a reader would
// otherwise trim.
std::string BrvCsvField(const std::string& text);

// While set, a damaged data file halts the tool with a message that names
// this file (and the subcommand) instead of the bare corruption text.
void BrvSetCurrentFile(const char* subcommand, const std::string& file);

}  // namespace sums::tool
