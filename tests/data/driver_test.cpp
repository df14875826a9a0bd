// The driver interface: operation names, the state table checks and updates,
// and the common entry frame (run through a recording test driver).
#include "data/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "data/dictionary.h"
#include "runtime/error.h"

namespace sums::data {
namespace {

TEST(DriverOps, NamesCoverAllCodes) {
  struct Case {
    int op;
    const char* name;
  } cases[] = {{0, "(0)"},
               {1, "ADD"},
               {23, "NAME"},
               {35, "(35)"},
               {39, "(39)"},
               {45, "SETkeykey"},
               {53, "GETfileptrlen"},
               {74, "QUERY_VIEW"},
               {84, "BUILDevent"},
               {86, "GETPROPERTYkey"},
               {87, "Internal"},
               {91, "Internal"},
               {94, "Internal"},
               {95, "COUNTRECORDS"},
               {-1, ""},
               {96, ""}};
  for (const auto& c : cases) EXPECT_STREQ(OpName(c.op), c.name) << c.op;
  for (int op = 0; op < kOpCount; ++op) EXPECT_STRNE(OpName(op), "") << op;
}

// A file state word after OPEN with `mode`.
uint32_t Opened(uint32_t mode) {
  return kStateOpen | ModeStateBits(mode);
}

// CheckOperation returns 0 to let an operation go on, an error code to fail it, or -1 to skip the
// driver without posting an error. Each row pairs a state word, operation, key and position with
// that result, and `what` names the row in a failure message.
TEST(DriverCheck, TableOfCases) {
  FileDecl file, other;
  KeyDecl key, foreign;
  // `key` belongs to the file handed to CheckOperation and `foreign` to another file, which is how
  // the key-of-another-file row gets 38.
  key.file = &file;
  foreign.file = &other;
  const uint32_t rw = Opened(kAccessReadWrite | kDenyNone);
  struct Case {
    const char* what;
    uint32_t state;
    int op;
    const KeyDecl* key;
    std::string_view position;
    int expected;
  } cases[] = {
      {"op 0 is unknown", 0, 0, nullptr, "", 80},
      {"op 96 is unknown", 0, 96, nullptr, "", 80},
      {"key of another file", rw, kOpSETkey, &foreign, "", 38},
      {"NEXT without SET", rw, kOpNEXT, nullptr, "", 33},
      {"NEXT after SET", rw | kStateSequence, kOpNEXT, nullptr, "", 0},
      {"NEXT on a closed file", 0, kOpNEXT, nullptr, "", 37},
      {"ADD read only", Opened(kAccessRead | kDenyNone), kOpADD, nullptr, "", 5},
      {"ADD read/write", Opened(0x42), kOpADD, nullptr, "", 0},
      {"second LOCK does nothing", rw | kStateLocked | kStateExclusive, kOpLOCKfile, nullptr, "", -1},
      {"CLOSE during LOGOUT", rw | kStateLogout, kOpCLOSE, nullptr, "", 56},
      {"OPEN twice", rw, kOpOPEN, nullptr, "", 52},
      {"RESET with a blank position", rw, kOpRESETfile, nullptr, "    ", 35},
      {"RESET with an empty position", rw, kOpRESETfile, nullptr, "", 35},
      {"RESET with a position", rw, kOpRESETfile, nullptr, std::string_view("\1\0\0\0", 4), 0},
      {"REGETkey with a blank position", rw, kOpREGETkey, &key, "  ", 35},
      {"EMPTY needs exclusive use", rw, kOpEMPTY, nullptr, "", 63},
      {"EMPTY exclusive", Opened(kAccessReadWrite | kDenyAll), kOpEMPTY, nullptr, "", 0},
      {"PUT without a current record", rw, kOpPUT, nullptr, "", 33},
      {"COMMIT without LOGOUT does nothing", rw, kOpCOMMIT, nullptr, "", -1},
      {"UNLOCK when not locked", rw, kOpUNLOCK, nullptr, "", -1},
      {"STREAM twice does nothing", rw | kStateStream, kOpSTREAM, nullptr, "", -1},
      {"BUILDkey on a closed file goes on", 0, kOpBUILDkey, &key, "", 0},
      {"build in progress", rw | kStateSequence | kStateBuilding, kOpNEXT, nullptr, "", 92},
      {"CLOSE during a build", rw | kStateBuilding, kOpCLOSE, nullptr, "", 0},
      {"NAME during a build", rw | kStateBuilding, kOpNAME, nullptr, "", 0},
      {"BUILDevent during a build", Opened(kAccessReadWrite | kDenyAll) | kStateBuilding, kOpBUILDevent,
       nullptr, "", 0},
  };
  // The per-thread word is passed as null here, so only the file-state rules apply; the next test
  // covers the thread word.
  for (const auto& c : cases)
    EXPECT_EQ(CheckOperation(c.state, nullptr, c.op, c.key, &file, c.position), c.expected) << c.what;
}

TEST(DriverCheck, PerThreadWordGuardsKeyOperations) {
  uint32_t state = Opened(kAccessReadWrite | kDenyNone);
  uint32_t word = 0;
  // With the thread word zero, SETkey fails with 46 while SETfile goes on, so only the key
  // operation is guarded by that word.
  EXPECT_EQ(CheckOperation(state, &word, kOpSETkey, nullptr, nullptr, ""), 46);
  EXPECT_EQ(CheckOperation(state, &word, kOpSETfile, nullptr, nullptr, ""), 0);
  // INVIEW sets the thread's bit, not the file's.
  EXPECT_EQ(UpdateState(&state, &word, kOpINVIEW, 0), 0x1u);
  EXPECT_EQ(word, uint32_t(kStateThreadKey));
  EXPECT_EQ(state & kStateThreadKey, 0u);
  // Once the thread's bit is set, the same file state lets SETkey through.
  EXPECT_EQ(CheckOperation(state, &word, kOpSETkey, nullptr, nullptr, ""), 0);
  // ENDVIEW clears the thread's bit again, so a later SETkey on this thread would be back to 46.
  UpdateState(&state, &word, kOpENDVIEW, 0);
  EXPECT_EQ(word, 0u);
}

TEST(DriverUpdate, WatchAndHoldMarkTheNextRead) {
  // Both Wanted bits are requests made before a read; the successful NEXT below turns them into
  // the Watched and Held marks and reports class bits 0x5.
  uint32_t state = kStateOpen | kStateSequence | kStateWatchWanted | kStateHoldWanted;
  EXPECT_EQ(UpdateState(&state, nullptr, kOpNEXT, 0), 0x5u);
  EXPECT_EQ(state & (kStateWatchWanted | kStateHoldWanted), 0u);
  EXPECT_EQ(state & (kStateWatched | kStateHeld | kStateCurrent),
            uint32_t(kStateWatched | kStateHeld | kStateCurrent));
  // The next read without a new WATCH/HOLD drops the marks again.
  UpdateState(&state, nullptr, kOpNEXT, 0);
  EXPECT_EQ(state & (kStateWatched | kStateHeld), 0u);
  // PUT clears the marks as its cleared mask says.
  state |= kStateWatched | kStateHeld;
  UpdateState(&state, nullptr, kOpPUT, 0);
  EXPECT_EQ(state & (kStateWatched | kStateHeld), 0u);
}

TEST(DriverUpdate, FailureClearsItsMaskAndReportsByName) {
  uint32_t state =
      kStateOpen | kStateSequence | kStateSetReset | kStateCurrent | kStateWatchWanted | kStateWatched;
  // A NEXT failing with 33 clears its whole failure mask, leaving only kStateOpen. The sequence,
  // set/reset position, current record and watch bits all go, and no class bit is reported.
  EXPECT_EQ(UpdateState(&state, nullptr, kOpNEXT, 33), 0u);
  EXPECT_EQ(state, uint32_t(kStateOpen));
  // -1 counts as a failure that posts nothing.
  state = kStateOpen | kStateLocked | kStateWatchWanted;
  // The -1 result clears WatchWanted like any other failure but leaves the lock in place, so the
  // file stays locked.
  UpdateState(&state, nullptr, kOpLOCKfile, -1);
  EXPECT_EQ(state, uint32_t(kStateOpen | kStateLocked));
  // Operations on a file by name report class bit 2 on failure, except for 52;
  // 37 reports it whatever the operation.
  state = kStateOpen;
  EXPECT_EQ(UpdateState(&state, nullptr, kOpCREATE, 5), 0x2u);
  EXPECT_EQ(UpdateState(&state, nullptr, kOpCREATE, 52), 0u);
  EXPECT_EQ(UpdateState(&state, nullptr, kOpNEXT, 37), 0x2u);
  EXPECT_EQ(UpdateState(&state, nullptr, kOpNEXT, 33), 0u);
  // Success: set and cleared masks.
  state = kStateOpen | kStateCurrent | kStateSequence;
  // A successful PACK clears the current-record and sequence bits.
  UpdateState(&state, nullptr, kOpPACK, 0);
  EXPECT_EQ(state, uint32_t(kStateOpen));
  // A successful LOCKfile sets both Locked and Exclusive, the state that the second-LOCK row of
  // the check table treats as doing nothing.
  UpdateState(&state, nullptr, kOpLOCKfile, 0);
  EXPECT_EQ(state, uint32_t(kStateOpen | kStateLocked | kStateExclusive));
}

TEST(DriverOptions, WordsSplitBySlashOrCommaWithQuotes) {
  // Words match whole and without regard to case, with surrounding blanks dropped, as the comma
  // case shows. Text inside double quotes is not split into words, and NOALLOWDETAILS and an empty
  // option string give false.
  EXPECT_TRUE(OptionsHaveWord("/ALLOWDETAILS", "ALLOWDETAILS"));
  EXPECT_TRUE(OptionsHaveWord("x=1, allowdetails ,y", "ALLOWDETAILS"));
  EXPECT_FALSE(OptionsHaveWord("\"a/ALLOWDETAILS\"", "ALLOWDETAILS"));
  EXPECT_FALSE(OptionsHaveWord("NOALLOWDETAILS", "ALLOWDETAILS"));
  EXPECT_FALSE(OptionsHaveWord("", "ALLOWDETAILS"));
}

// A driver that records the operations it is given and answers from a script.
class RecordingDriver : public Driver {
 public:
  // The first descriptor field, BREVANE, is the driver name the trace prints as DRIVER('BREVANE').
  const DriverDescriptor& Descriptor() const override { return descriptor_; }
  // Records the operation together with the state word and file name the frame passed in, so tests
  // can check what the driver saw during the call. RECORDSfile reports 7 through `value` and SEND
  // answers "ON" through args.out. The result is the scripted answer for the operation, or 0 when
  // none is set.
  int Execute(int op, FileDecl&, DriverState& state, OpArgs& args, int32_t* value) override {
    calls.push_back(op);
    states.push_back(state.word);
    names.push_back(state.name);
    if (op == kOpRECORDSfile) *value = 7;
    if (op == kOpSEND) args.out = "ON";
    auto it = answers.find(op);
    return it == answers.end() ? 0 : it->second;
  }
  std::vector<int> calls;
  std::vector<uint32_t> states;
  std::vector<std::string> names;
  // Holds scripted results by operation code; a test sets an entry to make later calls of that
  // operation fail.
  std::map<int, int> answers;

 private:
  DriverDescriptor descriptor_{"BREVANE", "M5BRV.DLL", "M5BRVS.DLL", "Brevane (BRV)"};
};

// Each test gets a fresh recording driver and a customer declaration bound to it. `file` refers
// into the declaration owned by `customer`, so `customer` must be declared first.
struct FrameTest : ::testing::Test {
  RecordingDriver driver;
  std::unique_ptr<DeclaredFile> customer = NewCustomerFile(&driver);
  FileDecl& file = customer->file();

  // Builds the arguments, runs the common entry frame and returns the error it posted, so 0 means
  // success.
  int Run(int op, uint32_t mode = 0, KeyDecl* key = nullptr, std::string text = {}) {
    OpArgs args;
    args.mode = mode;
    args.key = key;
    args.text = std::move(text);
    DriverEntry(op, file, args);
    return LastFileError();
  }
};

TEST_F(FrameTest, OpenSetNextCloseUpdateTheStateWord) {
  ASSERT_EQ(Run(kOpOPEN, kAccessRead | kDenyNone), 0);
  EXPECT_EQ(file.state->word, uint32_t(kStateOpen));
  EXPECT_EQ(Run(kOpNEXT), 33);  // no sequence yet: the driver is not called
  // ADD on a file opened for reading only fails with 5, again without reaching the driver.
  EXPECT_EQ(Run(kOpADD), 5);
  EXPECT_EQ(Run(kOpSETfile), 0);
  // SETfile gave the file a sequence, so NEXT now reaches the driver; on success the frame sets
  // the sequence, set/reset and current-record bits.
  EXPECT_EQ(Run(kOpNEXT), 0);
  EXPECT_EQ(file.state->word, uint32_t(kStateOpen | kStateSequence | kStateSetReset | kStateCurrent));
  driver.answers[kOpNEXT] = 33;  // end of file
  EXPECT_EQ(Run(kOpNEXT), 33);
  // The scripted 33 is a failed read, so the frame clears everything but kStateOpen and a further
  // NEXT would need a new SET.
  EXPECT_EQ(file.state->word, uint32_t(kStateOpen));
  EXPECT_EQ(Run(kOpCLOSE), 0);
  // Only five operations reached the driver; the NEXT and ADD refused by the check are absent.
  EXPECT_EQ(driver.calls, (std::vector<int>{kOpOPEN, kOpSETfile, kOpNEXT, kOpNEXT, kOpCLOSE}));
  // Closed and idle: the state is discarded after CLOSE.
  EXPECT_EQ(file.state, nullptr);
  // Once the state is discarded, NEXT fails with 37 and the error names the file CUSTOMER.
  EXPECT_EQ(Run(kOpNEXT), 37);
  EXPECT_EQ(LastFileErrorFile(), "CUSTOMER");
}

TEST_F(FrameTest, ReopenReadOnlyDropsWriteAccess) {
  ASSERT_EQ(Run(kOpOPEN, kAccessReadWrite | kDenyWrite), 0);
  // Read/write with deny-write maps to the write and exclusive bits on top of kStateOpen.
  EXPECT_EQ(file.state->word, uint32_t(kStateOpen | kStateWrite | kStateExclusive));
  ASSERT_EQ(Run(kOpSEND, 0, nullptr, "FULLBUILD=ON"), 0);  // settings changed: state kept over CLOSE
  ASSERT_EQ(Run(kOpCLOSE), 0);
  // Because SEND changed a setting, the state survives CLOSE instead of being discarded.
  ASSERT_NE(file.state, nullptr);
  ASSERT_EQ(Run(kOpOPEN, kAccessRead | kDenyNone), 0);
  // The new OPEN replaces the access bits with read-only ones, but kStateSettings from the SEND
  // stays. kStateWrite is gone, so ADD fails with 5.
  EXPECT_EQ(file.state->word, uint32_t(kStateOpen | kStateSettings));
  EXPECT_EQ(Run(kOpADD), 5);
}

TEST_F(FrameTest, NameVariableIsReadAgainAndEmptyNameIs45) {
  std::string name = "first.brv";
  // The variable name is read through the pointer at each OPEN, so changing the string between
  // opens changes the name the driver sees.
  file.name = DeclText::Variable(&name);
  ASSERT_EQ(Run(kOpOPEN, 0x42), 0);
  ASSERT_EQ(Run(kOpCLOSE), 0);
  name = "second.brv";
  ASSERT_EQ(Run(kOpOPEN, 0x42), 0);
  EXPECT_EQ(driver.names.back(), "second.brv");
  ASSERT_EQ(Run(kOpCLOSE), 0);
  name = "   ";
  size_t calls = driver.calls.size();
  // A name of blanks counts as empty, so OPEN and SHARE both fail with 45. The unchanged call
  // count confirms the driver is not called.
  EXPECT_EQ(Run(kOpOPEN, 0x42), 45);
  EXPECT_EQ(Run(kOpSHARE, 0x42), 45);
  EXPECT_EQ(driver.calls.size(), calls);
}

TEST_F(FrameTest, CreateNeedsTheCreateAttribute) {
  file.attributes = 0;
  // Without kFileCreate in the attributes, CREATE fails with 54.
  EXPECT_EQ(Run(kOpCREATE), 54);
  file.attributes = kFileCreate;
  EXPECT_EQ(Run(kOpCREATE), 0);  // CREATE rebuilds the idle state from the declaration
}

TEST_F(FrameTest, BofAndEofAnswerTrueOnAnyFailure) {
  OpArgs args;
  // BOF and EOF return a truth value rather than an error, and any failure answers 1. The reason
  // is left in LastFileError: 37 here, because the file is not open.
  EXPECT_EQ(DriverEntry(kOpEOF, file, args), 1);
  EXPECT_EQ(LastFileError(), 37);
  ASSERT_EQ(Run(kOpOPEN, 0x42), 0);
  // Opened but without a sequence, BOF fails the check with 33 and still answers 1.
  EXPECT_EQ(DriverEntry(kOpBOF, file, args), 1);
  EXPECT_EQ(LastFileError(), 33);
  ASSERT_EQ(Run(kOpSETfile), 0);
  // With a sequence, the driver's answer of 0 comes back as false.
  EXPECT_EQ(DriverEntry(kOpEOF, file, args), 0);
  driver.answers[kOpEOF] = -1;  // a failure that posts nothing still answers true
  EXPECT_EQ(DriverEntry(kOpEOF, file, args), 1);
  EXPECT_EQ(LastFileError(), 0);
  // RECORDSfile returns the count the driver wrote through `value`, which is 7 in RecordingDriver.
  EXPECT_EQ(DriverEntry(kOpRECORDSfile, file, args), 7);
}

TEST_F(FrameTest, ExternalHandlerAndQueryView) {
  // With file.flags set to 1, OPEN fails with 80 before any driver call, while QUERY_VIEW still
  // answers 0.
  file.flags = 1;
  EXPECT_EQ(Run(kOpOPEN, 0x42), 80);
  EXPECT_TRUE(driver.calls.empty());
  OpArgs args;
  EXPECT_EQ(DriverEntry(kOpQUERY_VIEW, file, args), 0);
}

TEST_F(FrameTest, BadFieldListFailsWith75) {
  // Cutting the customer's 81-byte field list to 20 bytes makes it undecodable, so OPEN fails with
  // 75 and no state is kept.
  file.field_list.resize(20);
  EXPECT_EQ(Run(kOpOPEN, 0x42), 75);
  EXPECT_EQ(file.state, nullptr);
}

// Holds every message the frame posts through RecordPost, with its file; tests clear it before
// use.
std::vector<std::pair<FileDecl*, uint32_t>> g_posted;
// Records each post and returns true for every one.
bool RecordPost(FileDecl* file, uint32_t message) {
  g_posted.emplace_back(file, message);
  return true;
}

TEST_F(FrameTest, DeferredBuildRunsFromTheWindowLoop) {
  g_posted.clear();
  // The poster is process-wide, so the test sets it back to nullptr at its end.
  SetBuildMessagePoster(RecordPost);
  ASSERT_EQ(Run(kOpOPEN, kAccessReadWrite | kDenyAll), 0);
  // With this bit set, BUILDkey is recorded rather than run. A kBuildMessage is posted instead of
  // calling the driver, and the bit is cleared.
  file.state->word |= kStateDeferBuild;
  KeyDecl* by_name = customer->Key("CUS:ByName");
  ASSERT_EQ(Run(kOpBUILDkey, 0, by_name), 0);
  EXPECT_EQ(driver.calls.back(), kOpOPEN);  // not built yet
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].second, kBuildMessage);
  EXPECT_EQ(file.state->word & kStateDeferBuild, 0u);

  driver.answers[kOpBUILDkey] = 40;
  // BUILDevent runs the recorded BUILDkey. The driver sees kStateBuilding during the call and the
  // frame clears it afterwards, then posts kBuildEndedEvent and returns the driver's 40.
  EXPECT_EQ(Run(kOpBUILDevent), 40);
  EXPECT_EQ(driver.calls.back(), kOpBUILDkey);
  EXPECT_TRUE(driver.states.back() & kStateBuilding);
  EXPECT_EQ(file.state->word & kStateBuilding, 0u);
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[1].second, kBuildEndedEvent);
  // Nothing recorded any more: a stray BUILDevent does nothing.
  EXPECT_EQ(Run(kOpBUILDevent), 0);
  EXPECT_EQ(driver.calls.back(), kOpBUILDkey);
  SetBuildMessagePoster(nullptr);
}

TEST_F(FrameTest, TraceLinesAreAppendedWithTimeTaken) {
  std::string log = ::testing::TempDir() + "/driver_trace_test.log";
  std::remove(log.c_str());
  ASSERT_EQ(Run(kOpOPEN, 0x42), 0);
  // Trace is switched on in the file state directly; the log read below must start with the
  // declaration dump.
  file.state->trace.on = true;
  file.state->trace.file = log;
  ASSERT_EQ(Run(kOpSETkey, 0, customer->Key("CUS:ByID")), 0);
  EXPECT_EQ(Run(kOpPUT), 33);
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  EXPECT_EQ(s.rfind("FILE,DRIVER('BREVANE'),CREATE\r\n", 0), 0u) << s;
  int thread = CurrentThreadNumber();
  // SETkey's line names the key by label with its number, 5, because CUS:ByID is the customer's
  // fifth key, then the thread number. The recording driver returns at once, so the time starts
  // with 0.0.
  std::string set_line = "SETkey(CUSTOMER,CUS:ByID[5] " + std::to_string(thread) + ") Time Taken: 0.0";
  char put_head[64];
  // Short heads such as PUT's are padded with "%-18s" to 18 characters before the error text. PUT
  // fails the check with 33 here, which prints as Record Not Available.
  std::snprintf(put_head, sizeof put_head, "%-18s",
                ("PUT(CUSTOMER " + std::to_string(thread) + ") ").c_str());
  std::string put_line = std::string(put_head) + "Error: Record Not Available Time Taken: ";
  EXPECT_NE(s.find(set_line), std::string::npos) << s;
  EXPECT_NE(s.find(put_line), std::string::npos) << s;
  EXPECT_NE(s.find(" secs\r\n"), std::string::npos);
  std::remove(log.c_str());
}

TEST_F(FrameTest, DetailsDumpRecordsAndKeysAndErrorsReachTheErrorState) {
  std::string log = ::testing::TempDir() + "/driver_details_test.log";
  std::remove(log.c_str());
  std::string name = "cust.brv";
  file.name = DeclText::Variable(&name);
  ASSERT_EQ(Run(kOpOPEN, 0x42), 0);
  // The three fields are on, details and file; details make the trace dump record and key values
  // after the lines of successful operations.
  file.state->trace = TraceSettings{true, true, log};
  CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  r.cusid = 42;
  std::memcpy(r.name, "Zed", 3);
  r.startdate = 7;
  std::memcpy(customer->record(), &r, sizeof r);
  ASSERT_EQ(Run(kOpADD), 0);
  ASSERT_EQ(Run(kOpSETkeykey, 0, customer->Key("CUS:ByStartDateName")), 0);
  driver.answers[kOpNEXT] = 33;
  EXPECT_EQ(Run(kOpNEXT), 33);  // no dump after a failed read
  // The failure also reaches the error state, which names the file by its name variable's value,
  // cust.brv.
  EXPECT_EQ(ErrorCode(), 33);
  EXPECT_EQ(ErrorFile(), "cust.brv");
  driver.answers[kOpNEXT] = 0;
  EXPECT_EQ(Run(kOpNEXT), 33);  // the failure abandoned the sequence
  ASSERT_EQ(Run(kOpSETfile), 0);
  // After a new SETfile the read succeeds and ErrorCode returns to 0.
  EXPECT_EQ(Run(kOpNEXT), 0);
  EXPECT_EQ(ErrorCode(), 0);
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // The record dump lists every field, with strings quoted to their full width and numbers plain,
  // and ends with a blank line.
  std::string record =
      "  CUS:CUSID         : 42\r\n"
      "  CUS:NAME          : 'Zed                 '\r\n"
      "  CUS:SUBURB        : '                    '\r\n"
      "  CUS:PHONE         : '                    '\r\n"
      "  CUS:STARTDATE     : 7\r\n"
      "\r\n";
  // A key dump lists only the key's components in key order, so STARTDATE comes before NAME for
  // CUS:ByStartDateName.
  std::string key =
      "  CUS:STARTDATE     : 7\r\n"
      "  CUS:NAME          : 'Zed                 '\r\n"
      "\r\n";
  size_t add = s.find("ADD(CUSTOMER ");
  // [2] is the key number of CUS:ByStartDateName, the customer's second key.
  size_t set = s.find("SETkeykey(CUSTOMER,CUS:ByStartDateName[2] ");
  size_t failed = s.find("NEXT(CUSTOMER ");
  size_t next = s.find("NEXT(CUSTOMER ", s.find("SETfile(CUSTOMER "));
  ASSERT_NE(add, std::string::npos) << s;
  ASSERT_NE(set, std::string::npos) << s;
  ASSERT_NE(next, std::string::npos) << s;
  EXPECT_EQ(s.substr(s.find("\r\n", add) + 2, record.size()), record);
  EXPECT_EQ(s.substr(s.find("\r\n", set) + 2, key.size()), key);
  // The line after the failed NEXT's own is the next trace line, which shows that no dump followed
  // the failure.
  EXPECT_EQ(s.compare(s.find("\r\n", failed) + 2, 5, "NEXT("), 0) << s;
  EXPECT_EQ(s.substr(s.find("\r\n", next) + 2, record.size()), record);
  std::remove(log.c_str());
}

TEST(DriverTraceSettings, ReadFromTheUserProfile) {
  std::string home = ::testing::TempDir() + "/trace_settings_home";
  std::filesystem::create_directories(home);
  // The profile is looked for under SUMSDEMO_HOME, so this points the read at a win.ini written in
  // the test's temporary directory.
  setenv("SUMSDEMO_HOME", home.c_str(), 1);
  auto write = [&](const std::string& text) { std::ofstream(home + "/win.ini", std::ios::binary) << text; };
  write("[other]\r\nProfile=1\r\n");
  // Without the expected section, tracing stays off.
  EXPECT_FALSE(ReadTraceSettings(0, "").on);
  // Section and entry names match without regard to case.
  write("[mwbrevane]\r\nprofile=1\r\nDetails=1\r\n");
  TraceSettings plain = ReadTraceSettings(0, "");
  EXPECT_TRUE(plain.on);
  EXPECT_TRUE(plain.details);
  // With no TraceFile entry, the log name defaults to BREVANE.LOG.
  EXPECT_EQ(plain.file, "BREVANE.LOG");
  write("[MWBREVANE]\r\nProfile=1\r\nTraceFile=/tmp/other.log\r\nDetails=1\r\n");
  EXPECT_EQ(ReadTraceSettings(0, "").file, "/tmp/other.log");
  // Records of an encrypted file are dumped only when its options allow it.
  EXPECT_FALSE(ReadTraceSettings(kFileEncrypt, "").details);
  // /FAST alone does not allow details, while AllowDetails among the options does.
  EXPECT_FALSE(ReadTraceSettings(kFileEncrypt, "/FAST").details);
  EXPECT_TRUE(ReadTraceSettings(kFileEncrypt, "/FAST/AllowDetails").details);
  write("[MWBREVANE]\r\nProfile=0\r\nDetails=1\r\n");
  // Profile=0 turns tracing off, and details go with it even though Details=1.
  EXPECT_FALSE(ReadTraceSettings(0, "").on);
  EXPECT_FALSE(ReadTraceSettings(0, "").details);
  // Removing the variable keeps later tests from reading this profile.
  unsetenv("SUMSDEMO_HOME");
}

}  // namespace
}  // namespace sums::data
