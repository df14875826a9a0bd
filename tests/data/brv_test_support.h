// Helpers shared by the native-driver tests: soak scale, per-run data
// directories, declaring a Customer file and running one driver operation.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/test_support.h"

namespace sums::data::brv::test {

// Loop sizes grow with SUMS_SOAK_SCALE (default 1).
inline int Scale() {
  return ::sums::test::SoakScale();
}

// The seed of a randomised test (SUMS_TEST_SEED replays one).
inline unsigned Seed(const char* what) {
  return ::sums::test::TestSeed(what);
}

// A directory of this test run under the build tree (one per process, so
// each run has its own transaction control file).
inline std::string RunDir(const std::string& suite) {
  std::string dir = std::string(SUMS_BINARY_DIR) + "/" + suite;
  ::mkdir(dir.c_str(), 0777);
  dir += "/" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

// A fresh data file path `name`.BRV in the run's directory.
inline std::string FreshPath(const std::string& suite, const std::string& name) {
  std::string path = RunDir(suite) + "/" + name + ".BRV";
  ::unlink(path.c_str());
  return path;
}

// The program's Customer declaration on the native driver, named `path`.
inline std::unique_ptr<DeclaredFile> DeclareCustomer(const std::string& path) {
  auto d = NewCustomerFile(BrevaneDriver());
  d->file().name = DeclText::Constant(path);
  return d;
}

// Runs operation `op` on `d` and returns the error it posted (0 none).
inline int RunOp(DeclaredFile& d, int op, std::uint32_t mode = 0x42, std::int32_t number = 0,
                 KeyDecl* key = nullptr) {
  OpArgs a;
  a.mode = mode;
  a.number = number;
  a.key = key;
  DriverEntry(op, d.file(), a);
  return LastFileError();
}

}  // namespace sums::data::brv::test
