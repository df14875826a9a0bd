// sumstool brv info / brv verify: facts about a native data file and a full
// consistency check of it. Both read the file without changing it, and both
// report damage instead of halting.
#include <cstdio>
#include <string>
#include <vector>

#include "data/brv/brevane.h"
#include "data/brv/store.h"
#include "data/brv/table.h"
#include "tools/sumstool/brv_command.h"

namespace sums::tool {

namespace {

using data::brv::Status;
using data::brv::Store;
using data::brv::StoreOptions;
using data::brv::Table;

const char kInfoUsage[] =
    "usage: sumstool brv info FILE [--owner TEXT]\n"
    "Prints the header facts of a native data file (change counter, allocated end,\n"
    "pages, free space) and, for every table in it, its number, record count, record\n"
    "length, keys and memos. --owner gives the password of an encrypted file.\n";

const char kVerifyUsage[] =
    "usage: sumstool brv verify FILE [--owner TEXT]\n"
    "Checks a native data file: the header, every page and entry, the balance and\n"
    "order of the entry tree, the free space, and for every table its records\n"
    "against its keys and information. Exit 0 when consistent; 1 with one line per\n"
    "problem found. Never changes the file.\n";

// Every argument other than --owner and its value is taken as FILE, and a second one is a usage
// error. For example, "a.brv --owner x b" fails on 'b'. --owner as the last argument is refused as
// lacking a value. *rc is set only when false is returned.
bool ParseArgs(const BrvSubcommand& cmd, const Args& args, std::string* file, std::string* owner, int* rc) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--owner") {
      if (i + 1 >= args.size()) {
        *rc = BrvUsageError(cmd, "--owner needs a value");
        return false;
      }
      *owner = args[++i];
    } else if (file->empty()) {
      *file = args[i];
    } else {
      *rc = BrvUsageError(cmd, "unexpected argument '" + args[i] + "'");
      return false;
    }
  }
  if (file->empty()) {
    *rc = BrvUsageError(cmd, "missing FILE");
    return false;
  }
  return true;
}

// A corrupt status is reported as damage with its check number whatever its error code; the named
// codes get fixed texts, and any other code is printed as "error N".
std::string Describe(const Status& s) {
  if (s.corrupt()) return "damaged (check " + std::to_string(s.check) + ")";
  switch (s.error) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 5:
      return "access denied";
    case 36:
      return "not a native data file (short header or wrong signature)";
    case 45:
      return "the system refuses this name (too long or not valid)";
    case 386:
      return "wrong or missing password (--owner)";
    default:
      return "error " + std::to_string(s.error);
  }
}

// Opens the data file FILE names (by the tools' one naming rule) to read
// and holds a reader slot until the store closes: everything read then comes
// from one committed state, since no other program can commit meanwhile.
bool OpenStore(std::string* file, const std::string& owner, Store* store, const char* cmd) {
  // The argument as typed is kept, so that BrvFileProblem can say a directory of that name is not
  // the file. *file is replaced by the operating-system file, which every later message then
  // names.
  std::string given = *file;
  *file = BrvOsFile(given);
  std::string problem = BrvFileProblem(*file, true, given);
  if (!problem.empty()) {
    std::fprintf(stderr, "sumstool brv %s: %s\n", cmd, problem.c_str());
    return false;
  }
  StoreOptions o;
  o.access = 0;
  o.sharing = 0x40;
  o.owner = owner;
  // The lock is asked for only after a successful open; a failure of either step is reported with
  // Describe and gives false.
  Status s = store->Open(*file, o);
  if (s.ok()) s = store->LockKind(1, true);
  if (!s.ok()) {
    std::fprintf(stderr, "sumstool brv %s: %s: %s\n", cmd, file->c_str(), Describe(s).c_str());
    return false;
  }
  return true;
}

// Each set flag adds a leading comma, so the result can follow the closing parenthesis directly:
// PRIMARY and NOCASE give ",PRIMARY,NOCASE". No flags give "".
std::string KeyAttributes(std::uint32_t a) {
  std::string s;
  if (a & data::kKeyPrimary) s += ",PRIMARY";
  if (a & data::kKeyDup) s += ",DUP";
  if (a & data::kKeyNocase) s += ",NOCASE";
  if (a & data::kKeyOpt) s += ",OPT";
  return s;
}

int RunInfo(const Args& args);
int RunVerify(const Args& args);

// kInfo and kVerify are defined before their run functions, so ParseArgs can print the right usage
// text.
const BrvSubcommand kInfo{"info", "header facts, tables, record counts and keys of a file", kInfoUsage,
                          RunInfo};
const BrvSubcommand kVerify{"verify", "check a file's pages, trees, keys and records", kVerifyUsage,
                            RunVerify};

int RunInfo(const Args& args) {
  std::string file, owner;
  int rc = 0;
  if (!ParseArgs(kInfo, args, &file, &owner, &rc)) return rc;
  Store store;
  // OpenStore already printed the reason, so only the exit code is left to return.
  if (!OpenStore(&file, owner, &store, "info")) return 1;
  std::vector<std::string> problems;
  data::brv::StoreFacts facts;
  // Verify is run here for its facts; the problems it lists are not printed by info, and only a
  // failing status stops the command.
  Status s = store.Verify(&problems, &facts);
  if (!s.ok()) {
    std::fprintf(stderr, "sumstool brv info: %s: %s\n", file.c_str(), Describe(s).c_str());
    return 1;
  }
  std::printf("file: %s\n", file.c_str());
  std::printf("change counter: %d\n", facts.counter);
  std::printf("allocated end: %u (as written: %u)\n", facts.committed_end, facts.written_end);
  std::printf("pages: %u in a tree of depth %u, %u entries\n", facts.pages, facts.depth, facts.entries);
  std::printf("format version: %u\n", facts.version);
  // Space is counted in units of 256 bytes: 3 free units, for example, print as 768 bytes. The
  // 256ull factor makes the product 64-bit.
  std::printf("space: %llu bytes in pages, %llu bytes free in %u extents, %llu bytes lost\n",
              facts.used_units * 256ull, facts.free_units * 256ull, facts.free_extents, facts.lost_units * 256ull);
  if (facts.list_units)
    std::printf("free-extent list: %llu bytes\n", facts.list_units * 256ull);
  if (facts.past_end)
    std::printf("past the allocated end: %llu bytes (an interrupted commit's; given back at the next commit)\n",
                static_cast<unsigned long long>(facts.past_end));
  std::printf("encrypted: %s\n", facts.encrypted ? "yes" : "no");
  std::vector<std::pair<std::string, std::uint32_t>> tables;
  s = Table::List(store, &tables);
  if (!s.ok()) {
    std::fprintf(stderr, "sumstool brv info: %s: table list %s\n", file.c_str(), Describe(s).c_str());
    return 1;
  }
  int failures = 0;
  // A table that cannot be attached or described gets one line with the reason and is counted, and
  // the loop moves on to the next table. Any such failure makes the exit code 1.
  for (const auto& [name, number] : tables) {
    Table t;
    std::uint32_t records = 0, last = 0;
    s = t.Attach(&store, number);
    if (s.ok()) s = t.Info(&records, &last);
    if (!s.ok()) {
      std::printf("table %s (number %u): %s\n", name.c_str(), number, Describe(s).c_str());
      ++failures;
      continue;
    }
    const auto& d = t.description();
    std::printf("table %s (number %u): label %s, %u records, record length %u, last record number %u\n",
                name.c_str(), number, d.label.c_str(), records, d.record_length, last);
    for (const auto& k : d.keys) {
      std::string comps;
      // The sign of a component gives the key direction, and its magnitude is a 1-based field
      // number. For example, -2 prints as "-" followed by the label of the second field; a number
      // past the field list is printed as the number itself.
      for (std::int32_t c : k.components) {
        std::size_t n = static_cast<std::size_t>(c < 0 ? -c : c);
        comps += comps.empty() ? "" : ",";
        comps += (c < 0 ? "-" : "+") + (n <= t.fields().size() ? t.fields()[n - 1].label : std::to_string(n));
      }
      std::printf("  key %s (%s)%s\n", k.label.c_str(), comps.c_str(), KeyAttributes(k.attributes).c_str());
    }
    for (const auto& m : d.memos)
      std::printf("  %s %s size %u%s\n", (m.flags & data::kMemoBlob) ? "blob" : "memo", m.label.c_str(),
                  m.size, (m.flags & data::kMemoBinary) ? " binary" : "");
  }
  return failures ? 1 : 0;
}

int RunVerify(const Args& args) {
  std::string file, owner;
  int rc = 0;
  if (!ParseArgs(kVerify, args, &file, &owner, &rc)) return rc;
  Store store;
  if (!OpenStore(&file, owner, &store, "verify")) return 1;
  std::vector<std::string> problems;
  data::brv::StoreFacts facts;
  Status s = store.Verify(&problems, &facts);
  // When Verify fails but lists nothing, its status becomes the one problem, so a failed check can
  // never print "consistent".
  if (!s.ok() && problems.empty()) problems.push_back("header: " + Describe(s));
  std::uint32_t total_records = 0;
  std::size_t table_count = 0;
  // The per-table checks run only when the store-level check found no problem.
  if (s.ok() && problems.empty()) {
    // Tables are checked only on a sound tree: their checks read through it.
    std::vector<std::pair<std::string, std::uint32_t>> tables;
    s = Table::List(store, &tables);
    if (!s.ok()) problems.push_back("table list: " + Describe(s));
    for (const auto& [name, number] : tables) {
      Table t;
      s = t.Attach(&store, number);
      std::uint32_t records = 0;
      // Check appends its findings to the same list, so the output gives header, tree and table
      // problems in one run.
      if (s.ok()) s = t.Check(&problems, &records);
      if (!s.ok()) problems.push_back("table " + name + ": " + Describe(s));
      // Records are added and the table counted even when its check failed; these totals are only
      // printed when no problem was found.
      total_records += records;
      ++table_count;
    }
  }
  if (!problems.empty()) {
    std::printf("%s: %zu problem%s\n", file.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
    for (const auto& p : problems) std::printf("  %s\n", p.c_str());
    return 1;
  }
  std::printf("%s: consistent (%zu table%s, %u records, %u pages, %u entries)\n", file.c_str(), table_count,
              table_count == 1 ? "" : "s", total_records, facts.pages, facts.entries);
  return 0;
}

// Links the native driver into the tool, which registers it by name for the
// other brv subcommands.
const bool kNativeDriverLinked = data::brv::BrevaneDriver() != nullptr;

// These objects are constructed during static initialization and add info and verify to the
// registry before main reads it.
const BrvSubcommandRegistration kInfoRegistration(kInfo);
const BrvSubcommandRegistration kVerifyRegistration(kVerify);

}  // namespace

}  // namespace sums::tool
