// Files: the operating-system door for data files.
//
// A `File` owns one open descriptor. It reads and writes at explicit offsets
// (never through a shared file position, so threads may use one File for
// reads at once), reports its size, syncs and closes. Failures are returned as
// error numbers in the runtime's own terms (`FileError`), never thrown.
//
// Sharing modes do not exist in POSIX; the layer above enforces them with
// byte-range locks (platform/lock.h) placed where no data lies.
//
// Fault injection: a test may install a `FileFaultHook` that is asked before
// every write, sync and read; when it answers true the operation fails with
// kFileIoError without touching the file. This is how the durability tests
// stop a commit at the Nth write or sync. The hook is process-wide and meant
// for tests only; installing it is not thread-safe against running I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sums::platform {

// Error numbers a file operation returns (0 is success). They are the
// runtime's own numbers, so the driver can post them as they stand.
enum FileError : int {
  kFileOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidName = 45,
  kFileIoError = 90,  // any other operating-system failure
};

enum class FileAccess { kRead, kWrite, kReadWrite };

struct FileOpenOptions {
  FileAccess access = FileAccess::kRead;
  bool create = false;    // create when missing
  bool truncate = false;  // empty an existing file (with create: "create anew")
};

enum class FileOp { kRead, kWrite, kSync };

// Answers true to make the operation fail; `count` numbers the operations of
// that kind since the hook was installed, from 1.
using FileFaultHook = std::function<bool(FileOp op, std::uint64_t count)>;
void SetFileFaultHook(FileFaultHook hook);  // empty function removes it
// The same for the operations on one file only (every descriptor of the file
// `path` names now), counted for that file alone. Returns 0, or a FileError
// when `path` cannot be found.
int SetFileFaultHookFor(const std::string& path, FileFaultHook hook);

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`. On success returns 0 and the File is open; on failure
  // returns a FileError and the File stays closed.
  int Open(const std::string& path, const FileOpenOptions& options);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool CanWrite() const { return writable_; }

  // Reads up to `size` bytes at `offset`; `*got` receives the count (short at
  // end of file). Returns 0 or a FileError.
  int ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const;
  // Writes all `size` bytes at `offset`. Returns 0 or a FileError.
  int WriteAt(std::uint64_t offset, const void* buffer, std::size_t size);
  // Current size in bytes, or -1 on failure.
  std::int64_t Size() const;
  // The device and file numbers that identify the open file (two opens of
  // one file agree). False when they cannot be had.
  bool Identity(std::uint64_t* device, std::uint64_t* inode) const;
  // Makes written data durable (fdatasync). Returns 0 or a FileError.
  int Sync();
  // Cuts or extends the file to `size`. Returns 0 or a FileError.
  int Truncate(std::uint64_t size);

  // The descriptor, for the lock layer only.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
};

// Maps an errno value to a FileError.
int FileErrorFromErrno(int err);

// True when `path` names an existing directory.
bool IsDirectory(const std::string& path);
// True when `path` names an existing file of any kind.
bool PathExists(const std::string& path);
// Removes a file; returns 0 or a FileError.
int RemoveFile(const std::string& path);
// Renames a file over another, atomically; returns 0 or a FileError.
int RenameFile(const std::string& from, const std::string& to);
// Gives a file a new name that must not exist yet (never replacing one);
// kAccessDenied when it exists.
int RenameFileNoReplace(const std::string& from, const std::string& to);
// Syncs the directory holding `path`, so that a create or rename in it lasts.
int SyncDirectoryOf(const std::string& path);

}  // namespace sums::platform
