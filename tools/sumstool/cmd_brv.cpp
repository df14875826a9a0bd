// sumstool brv: the data-file tools, dispatched to registered subcommands,
// and what they share: the naming rule, checks of a FILE argument, output
// that reports a full disk, and the message for a damaged file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "data/brv/brevane.h"
#include "data/brv/format.h"
#include "platform/file.h"
#include "tools/sumstool/brv_command.h"

namespace sums::tool {

namespace {

// A function-local static, so the vector is constructed on first use and exists before any
// file-scope BrvSubcommandRegistration in another source file pushes into it. A namespace-scope
// vector could be used before its constructor ran. The order of the entries follows static
// initialization, which the language leaves unspecified across files, so the help list has no set
// order.
std::vector<BrvSubcommand>& Registry() {
  static std::vector<BrvSubcommand> subcommands;
  return subcommands;
}

void ListSubcommands(FILE* out) {
  std::fprintf(out, "usage: sumstool brv SUBCOMMAND [ARGS...]\n\nsubcommands:\n");
  // The name is padded to eight columns so that the summaries line up; a longer name only pushes
  // its own summary to the right.
  for (const auto& s : BrvSubcommands()) std::fprintf(out, "  %-8s %s\n", s.name, s.summary);
  std::fprintf(out, "\n'sumstool brv SUBCOMMAND --help' describes one subcommand.\n");
}

const char kUsage[] =
    "usage: sumstool brv SUBCOMMAND [ARGS...]\n"
    "Tools for native data files (.BRV). 'sumstool brv help' lists the subcommands;\n"
    "'sumstool brv SUBCOMMAND --help' describes one.\n";

// Exit codes follow the shared rule. No arguments lists the subcommands on stderr and gives 2,
// "help" lists them on stdout and gives 0, and an unknown word gives 2. A name must match a
// registered name exactly, including case, and the first match wins.
int Run(const Args& args) {
  if (args.empty()) {
    ListSubcommands(stderr);
    return 2;
  }
  if (args[0] == "help") {
    ListSubcommands(stdout);
    return 0;
  }
  for (const auto& s : BrvSubcommands()) {
    if (args[0] != s.name) continue;
    Args rest(args.begin() + 1, args.end());
    // As for commands, "--help" counts only as the first argument, so a file
    // or value named "--help" further on is never mistaken for it.
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
      // The usage goes to stdout with exit 0 when asked for, whereas BrvUsageError sends it to
      // stderr with exit 2 after a mistake.
      std::fputs(s.usage, stdout);
      return 0;
    }
    // The subcommand never sees its own name: rest starts at the argument after it.
    return s.run(rest);
  }
  std::fprintf(stderr, "sumstool brv: unknown subcommand '%s'\n\n", args[0].c_str());
  ListSubcommands(stderr);
  return 2;
}

const CommandRegistration kRegistration({"brv", "native data files: dump, import, export and checks", kUsage,
                                         Run});

}  // namespace

BrvSubcommandRegistration::BrvSubcommandRegistration(const BrvSubcommand& subcommand) {
  Registry().push_back(subcommand);
}

const std::vector<BrvSubcommand>& BrvSubcommands() {
  return Registry();
}

int BrvUsageError(const BrvSubcommand& subcommand, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "sumstool brv %s: %s\n", subcommand.name, why.c_str());
  std::fputs(subcommand.usage, stderr);
  return 2;
}

std::string BrvTableName(const std::string& file, const std::string& table) {
  // For example, file "a.brv" with table "T" gives "a.brv\!T". An empty table leaves FILE
  // untouched, so a "\!NAME" typed inside FILE itself still reaches the driver.
  return table.empty() ? file : file + "\\!" + table;
}

std::string BrvOsFile(const std::string& file, const std::string& table) {
  std::string os_file, table_name;
  // SplitFileName decides both the operating-system file and the table part, so this rule is the
  // same one the driver applies. The table part is dropped here.
  data::brv::SplitFileName(BrvTableName(file, table), &os_file, &table_name);
  return os_file;
}

std::string BrvFileProblem(const std::string& os_file, bool must_exist, const std::string& given) {
  // The directory test comes before the open, so a directory gets its own message rather than an
  // open error code.
  if (platform::IsDirectory(os_file)) return os_file + " is a directory, not a data file";
  platform::File f;
  int rc = f.Open(os_file, {platform::FileAccess::kRead, false, false});
  switch (rc) {
    case 0:
      break;
    case platform::kFileNotFound:
      // With must_exist false, a missing file is no problem; import --create passes false for the
      // file it is about to make.
      if (!must_exist) return {};
      // "adir" names adir.BRV; say why a directory of that name is not it.
      if (!given.empty() && given != os_file && platform::IsDirectory(given))
        return os_file + ": file not found (" + given + " is a directory, not a data file)";
      return os_file + ": file not found";
    case platform::kPathNotFound:
      return os_file + ": no such directory";
    case platform::kInvalidName:
      return os_file + ": the system refuses this name (too long or not valid)";
    case platform::kAccessDenied:
      return os_file + ": access denied";
    default:
      return os_file + ": cannot be opened (error " + std::to_string(rc) + ")";
  }
  // A negative size, meaning the size is unknown, is let through. Only a known size below
  // kHeaderSize is refused: a 0-byte file, for example, gives "0 bytes, too short to hold a
  // header".
  std::int64_t size = f.Size();
  if (size >= 0 && size < static_cast<std::int64_t>(data::brv::kHeaderSize))
    return os_file + ": not a native data file (" + std::to_string(size) + " bytes, too short to hold a header)";
  return {};
}

namespace {
// A sticky failure flag and the errno seen at that moment, shared by BrvWriteOut and
// BrvOutputFailed. Once the flag is set, later writes are not attempted at all, so nothing appears
// on the output after a gap.
bool g_output_failed = false;
int g_output_errno = 0;
}  // namespace

bool BrvWriteOut(const std::string& bytes) {
  if (g_output_failed) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // fwrite may take only part of the bytes; the loop goes on from `done`. A return of 0 is the
    // only case counted as a failure.
    std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, stdout);
    if (n == 0) {
      g_output_errno = errno;
      g_output_failed = true;
      return false;
    }
    done += n;
  }
  // Flushed at once, so that what reached the output ends at a whole record.
  if (std::fflush(stdout) != 0) {
    g_output_errno = errno;
    g_output_failed = true;
    return false;
  }
  return true;
}

int BrvOutputFailed(const char* subcommand) {
  // errno can still be 0 after a failed fwrite or fflush; EIO is then used so that the message
  // still names a reason.
  int e = g_output_errno ? g_output_errno : EIO;
  std::fprintf(stderr, "sumstool brv %s: writing standard output failed: %s\n", subcommand, std::strerror(e));
  return 1;
}

namespace {
// The subcommand and file are kept as a pair under one mutex, so the halt handler never reads a
// subcommand from one BrvSetCurrentFile call and a file from another.
std::mutex g_current_mutex;
std::string g_current_subcommand, g_current_file;

// The check number is ignored; the message is the driver's own text, prefixed with the current
// subcommand and file.
[[noreturn]] void HaltNamingFile(int check, const std::string& message) {
  (void)check;
  std::string subcommand, file;
  {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    subcommand = g_current_subcommand;
    file = g_current_file;
  }
  // stdout is flushed first so that records already written come out before the error. std::_Exit
  // then ends the process with 1, without destructors or atexit handlers.
  std::fflush(stdout);
  std::fprintf(stderr, "sumstool brv %s: %s: %s\n", subcommand.c_str(), file.c_str(), message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}
}  // namespace

void BrvSetCurrentFile(const char* subcommand, const std::string& file) {
  {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    g_current_subcommand = subcommand;
    g_current_file = file;
  }
  // The handler is installed again on each call, and the names from the latest call are the ones a
  // halt prints.
  data::brv::SetCorruptionHandler(&HaltNamingFile);
}

}  // namespace sums::tool
