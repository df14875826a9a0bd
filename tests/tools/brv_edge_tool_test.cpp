// sumstool brv at the edges a new user meets: names, full disks, damaged and
// half-made files, bad CSV files and a file changing under a reader. One
// table: each row sets up files, runs the tool (optionally with standard
// output sent somewhere, or the file size limited as on a nearly full disk)
// and states the exit status, a fragment of what it must say, and what must
// hold of the files afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/tools/run_tool.h"

using sums::test::RunTool;

namespace {

// Drives sumstool brv as a child process against files in a temporary directory for each process.
// RunIn forks, sends standard output and error to files, can cap file size with RLIMIT_FSIZE, and
// returns the exit status with what was written. The fixture imports 2000 generated customers into
// base.BRV before each test. TableOfCases then runs its rows in order in that one directory, so
// files a row sets up stay for later rows, and rows that must not touch base.BRV compare it with
// the bytes read at the start. The second test runs verify over and over while a separate importer
// commits in batches.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Runs sumstool in `dir` with standard output to `out_path` and, when
// `file_limit` is set, writes limited to that many bytes per file (the way a
// nearly full disk refuses them).
struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};
ToolRun RunIn(const std::string& dir, const std::vector<std::string>& args, const std::string& out_path,
          long file_limit) {
  std::string exe = std::string(SUMS_BINARY_DIR) + "/tools/sumstool";
  std::string err_path = dir + "/.stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    // 126 marks a failed chdir or open and 127 a failed exec, both apart from the statuses the
    // tests expect.
    if (::chdir(dir.c_str()) != 0) _exit(126);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (file_limit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG, as on a full disk
      // The soft and hard limits are equal, so the tool cannot raise the cap again.
      struct rlimit r = {static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun r;
  // A child killed by a signal reports 128 plus the signal number, as a shell would, so a crash
  // never passes for exit 0, 1 or 2.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Device targets such as /dev/full are not read back, so out stays empty for them.
  if (out_path.rfind("/dev/", 0) != 0) r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

std::string Customers(int from, int to) {
  std::string csv = "CUS:CUSID,CUS:NAME,CUS:SUBURB,CUS:PHONE\n";
  // Names use i * 7919 % 100003 so they do not follow the ids; for example i = 1 gives the row
  // 1,Customer 7919,Suburb 1,555-1001.
  for (int i = from; i <= to; ++i)
    csv += std::to_string(i) + ",Customer " + std::to_string(i * 7919 % 100003) + ",Suburb " +
           std::to_string(i % 13) + ",555-" + std::to_string(1000 + i) + "\n";
  return csv;
}

struct BrvEdges : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // The process id keeps apart the directories of runs made at the same time, and any leftover
    // directory is removed first.
    dir = ::testing::TempDir() + "/brv_edges_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/c2k.csv", Customers(1, 2000));
    // "base" has no extension, so the tool makes base.BRV, the file every row of the table starts
    // from.
    auto r = RunIn(dir, {"brv", "import", "base", "c2k.csv", "--create", "customer"}, dir + "/.out", 0);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  int Records(const std::string& file) {
    auto r = RunIn(dir, {"brv", "export", file}, P(".count"), 0);
    if (r.exit_code != 0) return -1;
    // Export writes a header line and then one line per record, so the record count is the newline
    // count minus one; -1 means the export failed.
    return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')) - 1;
  }
};

TEST_F(BrvEdges, TableOfCases) {
  // Exporting a file that does not exist is enough to learn whether the native driver is linked,
  // because without it the tool says it is not available.
  if (RunTool({"brv", "export", P("none")}).err.find("not available") != std::string::npos)
    GTEST_SKIP() << "native driver not linked";
  // A single name component of 256 bytes is more than common file systems accept.
  const std::string long_name(256, 'x');
  // The bytes are read once, before any row runs, so `unchanged` also catches a change made by any
  // earlier row.
  const std::string base_bytes = ReadFile(P("base.BRV"));
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    int exit_code;
    std::string says;  // in standard error, or standard output
    std::function<void(const ToolRun&)> then;
    std::string out_to = ".out";
    long file_limit = 0;
  };
  auto unchanged = [&](const ToolRun&) { EXPECT_EQ(ReadFile(P("base.BRV")), base_bytes) << "base.BRV changed"; };
  auto absent = [&](std::string name) {
    // `name` is copied into the check, since the returned lambda is called after `absent` has
    // returned.
    return [this, name](const ToolRun&) { EXPECT_FALSE(Exists(P(name))) << name << " was left behind"; };
  };
  std::vector<Case> cases = {
      // One naming rule: FILE without an extension is FILE.BRV for every subcommand.
      {"create never replaces", {}, {"brv", "import", "base", "c2k.csv", "--create", "customer"}, 1,
       "base.BRV already exists", unchanged},
      {"info finds what import made", {}, {"brv", "info", "base"}, 0, "2000 records", unchanged},
      {"verify finds it", {}, {"brv", "verify", "base"}, 0, "consistent (1 table, 2000 records", unchanged},
      // Names the system refuses.
      {"long name create", {}, {"brv", "import", long_name, "c2k.csv", "--create", "customer"}, 1,
       "refuses this name", {}},
      {"long name info", {}, {"brv", "info", long_name}, 1, "refuses this name", {}},
      {"long name export", {}, {"brv", "export", long_name}, 1, "refuses this name", {}},
      // Output that cannot be written.
      {"export to a full device", {}, {"brv", "export", "base"}, 1, "writing standard output failed",
       unchanged, "/dev/full"},
      {"export to a nearly full disk", {}, {"brv", "export", "base"}, 1, "writing standard output failed",
       [&](const ToolRun& r) { EXPECT_LE(r.out.size(), 20000u); }, "export.csv", 20000},
      {"dump to a full device", {}, {"brv", "dump", "base"}, 1, "writing standard output failed", unchanged,
       "/dev/full"},
      // Files that are not whole data files.
      {"empty data file", [&] { WriteFile(P("empty.BRV"), ""); }, {"brv", "verify", "empty"}, 1,
       "too short to hold a header", {}},
      {"header cut short", [&] { WriteFile(P("short.BRV"), base_bytes.substr(0, 300)); },
       {"brv", "verify", "short"}, 1, "too short to hold a header", {}},
      {"directory as data file", [&] { std::filesystem::create_directories(P("adir")); },
       {"brv", "export", "adir"}, 1, "adir is a directory", {}},
      {"directory named like one", [&] { std::filesystem::create_directories(P("bdir.BRV")); },
       {"brv", "info", "bdir.BRV"}, 1, "is a directory, not a data file", {}},
      {"damaged page", [&] {
         std::string b = base_bytes;
         // XOR with 0x55 always alters the middle byte, which damages whichever page holds it.
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x55);
         WriteFile(P("dmg.BRV"), b);
       },
       {"brv", "export", "dmg"}, 1, "dmg.BRV: Possible data corruption in file (",
       [&](const ToolRun& r) {
         // Export may write some records before it meets the damage, and whatever it wrote must
         // end at a line break.
         if (!r.out.empty()) {
           EXPECT_EQ(r.out.back(), '\n') << "output ends inside a record";
         }
       }},
      // Bad CSV files leave no data file behind.
      {"bad header label", [&] { WriteFile(P("bad.csv"), "CUS:NOPE\n1\n"); },
       {"brv", "import", "new1", "bad.csv", "--create", "customer"}, 1, "'CUS:NOPE' is not a field",
       absent("new1.BRV")},
      {"empty CSV", [&] { WriteFile(P("empty.csv"), ""); },
       {"brv", "import", "new2", "empty.csv", "--create", "customer"}, 1, "no header row", absent("new2.BRV")},
      {"/dev/null as CSV", {}, {"brv", "import", "new3", "/dev/null", "--create", "customer"}, 1, "no header row",
       absent("new3.BRV")},
      {"directory as CSV", [&] { std::filesystem::create_directories(P("cdir")); },
       {"brv", "import", "new4", "cdir", "--create", "customer"}, 1, "cdir is a directory", absent("new4.BRV")},
      {"repeated label", [&] { WriteFile(P("rep.csv"), "CUS:CUSID,CUS:NAME,cus:name\n1,A,B\n"); },
       {"brv", "import", "new5", "rep.csv", "--create", "customer"}, 1, "'cus:name' names a column twice",
       absent("new5.BRV")},
      {"byte-order mark", [&] { WriteFile(P("bom.csv"), "\xEF\xBB\xBF" "CUS:CUSID,CUS:NAME\n7,Bom\n"); },
       {"brv", "import", "new6", "bom.csv", "--create", "customer"}, 0, "1 rows imported",
       [&](const ToolRun&) { EXPECT_EQ(Records("new6"), 1); }},
      {"NUL in a STRING", [&] { WriteFile(P("nul.csv"), std::string("CUS:CUSID,CUS:NAME\n1,A\0B\n", 24)); },
       {"brv", "import", "new7", "nul.csv", "--create", "customer"}, 1, "CUS:NAME: text holds a NUL byte (refused)",
       absent("new7.BRV")},
      // A commit that fails (the disk is full) counts only the rows stored.
      {"commit fails on a full disk", [&] { WriteFile(P("more.csv"), Customers(2001, 6000)); },
       {"brv", "import", "base", "more.csv", "--commit-every", "100"}, 1, "committing the rows of lines",
       [&](const ToolRun& r) {
         // The file size cap of base plus 400000 bytes stops the import part way through the 4000
         // new rows. So between 1 and 3999 of them must be stored, and the count the tool reports
         // must match what export finds.
         int stored = Records("base") - 2000;
         EXPECT_GT(stored, 0);
         EXPECT_LT(stored, 4000);
         EXPECT_NE(r.out.find(std::to_string(stored) + " rows imported"), std::string::npos)
             << r.out << " (" << stored << " stored)";
         // The file must still verify after the failed commit.
         auto v = RunIn(dir, {"brv", "verify", "base"}, P(".verify"), 0);
         EXPECT_EQ(v.exit_code, 0) << v.out;
       },
       ".out", static_cast<long>(base_bytes.size()) + 400000},
  };
  // Rows run in order in the shared directory, and the files a setup creates remain for the rows
  // after it.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup) c.setup();
    // Device paths are used as given, and other targets are files in the test directory.
    std::string out = c.out_to.rfind("/dev/", 0) == 0 ? c.out_to : P(c.out_to);
    ToolRun r = RunIn(dir, c.args, out, c.file_limit);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // The fragment may be in either stream, so both are searched together.
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << "said: " << r.err << r.out;
    if (c.then) c.then(r);
  }
}

TEST_F(BrvEdges, VerifyReadsOneCommittedStateWhileAnImportRuns) {
  if (RunTool({"brv", "export", P("none")}).err.find("not available") != std::string::npos)
    GTEST_SKIP() << "native driver not linked";
  // 6000 rows committed every 1000 give the importer several commits for verify to run between.
  WriteFile(P("more.csv"), Customers(2001, 8000));
  std::string exe = std::string(SUMS_BINARY_DIR) + "/tools/sumstool";
  pid_t importer = ::fork();
  if (importer == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    // The importer's output is discarded, and only its exit status is checked.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(exe.c_str(), exe.c_str(), "brv", "import", "base", "more.csv", "--commit-every", "1000", nullptr);
    _exit(127);
  }
  int runs = 0;
  for (;;) {
    int status = 0;
    // The importer is polled before each verify, so at least one verify runs after it has
    // finished, on the final state.
    bool done = ::waitpid(importer, &status, WNOHANG) == importer;
    auto v = RunIn(dir, {"brv", "verify", "base"}, P(".verify"), 0);
    // Each verify must find a consistent file at whatever commit it reads.
    ASSERT_EQ(v.exit_code, 0) << "run " << runs << ": " << v.out << v.err;
    ++runs;
    if (done) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
  std::printf("%d verify runs during the import\n", runs);
  // The 2000 records from SetUp plus the 6000 imported.
  EXPECT_EQ(Records("base"), 8000);
}

}  // namespace
