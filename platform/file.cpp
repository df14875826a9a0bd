/*
 * Wraps a POSIX file descriptor with positioned reads and writes, maps errno to the module's file
 * error codes, and offers path helpers. A process-wide fault hook lets tests make reads, writes
 * and syncs fail: each such call bumps the count for its kind and asks the hook whether that
 * numbered operation should fail, optionally only for one file identified by device and inode.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace sums::platform {

namespace {
std::mutex g_hook_mutex;
FileFaultHook g_hook;
// Lets Faulted skip the mutex entirely when no hook is installed.
std::atomic<bool> g_hook_set{false};
// Running counts per operation kind, indexed by the FileOp value and reset whenever a hook is
// installed.
std::uint64_t g_counts[3];
// A hook for one file asks only about operations on that file (by device
// and file number, so every descriptor of it counts).
bool g_hook_one_file = false;
dev_t g_hook_device = 0;
ino_t g_hook_inode = 0;

bool Faulted(FileOp op, int fd) {
  if (!g_hook_set.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  if (!g_hook) return false;
  if (g_hook_one_file) {
    struct stat st;
    // A descriptor whose stat fails or that refers to another file is neither counted nor faulted.
    if (::fstat(fd, &st) != 0 || st.st_dev != g_hook_device || st.st_ino != g_hook_inode) return false;
  }
  // The count is bumped before the call, so the hook sees 1 for the first operation of each kind
  // after it was installed.
  return g_hook(op, ++g_counts[static_cast<int>(op)]);
}
}  // namespace

void SetFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
  g_hook_one_file = false;
  g_counts[0] = g_counts[1] = g_counts[2] = 0;
  // An empty hook clears the flag, so later operations stop taking the lock.
  g_hook_set.store(static_cast<bool>(g_hook));
}

int SetFileFaultHookFor(const std::string& path, FileFaultHook hook) {
  struct stat st;
  // The file must exist when the hook is installed, because it is then matched by device and inode
  // rather than by path.
  if (::stat(path.c_str(), &st) != 0) return FileErrorFromErrno(errno);
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
  g_hook_one_file = true;
  g_hook_device = st.st_dev;
  g_hook_inode = st.st_ino;
  g_counts[0] = g_counts[1] = g_counts[2] = 0;
  g_hook_set.store(static_cast<bool>(g_hook));
  return kFileOk;
}

int FileErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kFileOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EAGAIN:
    case EISDIR:
      return kAccessDenied;
    case ENAMETOOLONG:
    case EINVAL:
      return kInvalidName;
    default:
      return kFileIoError;
  }
}

File::~File() {
  Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), writable_(other.writable_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    writable_ = other.writable_;
    other.fd_ = -1;
  }
  return *this;
}

int File::Open(const std::string& path, const FileOpenOptions& options) {
  Close();
  // An embedded NUL would cut the name short at the system call, so such a path is refused as an
  // invalid name.
  if (path.empty() || path.find('\0') != std::string::npos) return kInvalidName;
  int flags = O_CLOEXEC;
  switch (options.access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case FileAccess::kWrite:
      // Write-only descriptors cannot read pages back, which every update
      // needs; the lock layer and the sharing rules still see a writer.
      flags |= O_RDWR;
      break;
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (options.create) flags |= O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileErrorFromErrno(errno);
  struct stat st;
  // Opening a directory read-only succeeds, so it is checked afterwards, closed and reported as
  // access denied.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  // kWrite counts as writable, like kReadWrite, which it opens the same way.
  writable_ = options.access != FileAccess::kRead;
  return kFileOk;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writable_ = false;
}

int File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) const {
  *got = 0;
  if (fd_ < 0) return kFileIoError;
  if (Faulted(FileOp::kRead, fd_)) return kFileIoError;
  auto* p = static_cast<char*>(buffer);
  // pread may return fewer bytes than asked; the loop runs until size bytes are read or end of
  // file, where it returns kFileOk with *got short: 100 bytes asked at offset 950 of a 1000-byte
  // file give 50.
  while (*got < size) {
    ssize_t n = ::pread(fd_, p + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileErrorFromErrno(errno);
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return kFileOk;
}

int File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) {
  if (fd_ < 0 || !writable_) return kAccessDenied;
  if (Faulted(FileOp::kWrite, fd_)) return kFileIoError;
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only permission-type errors keep their own code; every other failure, such as ENOSPC,
      // becomes kFileIoError.
      return FileErrorFromErrno(errno) == kAccessDenied ? kAccessDenied : kFileIoError;
    }
    done += static_cast<std::size_t>(n);
  }
  return kFileOk;
}

std::int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Identity(std::uint64_t* device, std::uint64_t* inode) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  *device = static_cast<std::uint64_t>(st.st_dev);
  *inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

int File::Sync() {
  if (fd_ < 0) return kFileIoError;
  if (Faulted(FileOp::kSync, fd_)) return kFileIoError;
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return kFileIoError;
  }
  return kFileOk;
}

int File::Truncate(std::uint64_t size) {
  if (fd_ < 0 || !writable_) return kAccessDenied;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return kFileIoError;
  return kFileOk;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return FileErrorFromErrno(errno);
  return kFileOk;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return FileErrorFromErrno(errno);
  return kFileOk;
}

int RenameFileNoReplace(const std::string& from, const std::string& to) {
  // A hard link fails when `to` exists, so the move never replaces anything;
  // the old name then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? kAccessDenied : FileErrorFromErrno(errno);
  ::unlink(from.c_str());
  return kFileOk;
}

int SyncDirectoryOf(const std::string& path) {
  std::string dir = ".";
  auto slash = path.rfind('/');
  // The directory is the part before the last slash; a bare name uses the current directory and a
  // path like /a uses the root, so /data/x.BRV syncs /data.
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileErrorFromErrno(errno);
  // Syncing the directory makes a created, renamed or removed entry durable, which syncing the
  // file alone does not.
  int rc = ::fsync(fd) == 0 ? kFileOk : kFileIoError;
  ::close(fd);
  return rc;
}

}  // namespace sums::platform
