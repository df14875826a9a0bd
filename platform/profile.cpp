/*
 * Reads and edits INI-style profile files held as vectors of lines. Split turns file text into
 * lines, SectionName and KeyName classify a line, and FindSection and FindKey find the first
 * header and entry whose names match without regard to ASCII case. Readers parse the file without
 * a lock. Writers go through EditProfile, which takes an flock on a sibling .lock file, rereads
 * the file and lets a lambda change the lines; when the lambda reports a change, EditProfile
 * writes the lines back with Join through a temporary file and rename.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/paths.h"

namespace sums::platform {

namespace {

// A larger file makes ReadWholeFile fail, so readers fall back to their default.
constexpr size_t kMaxProfileBytes = 16u << 20;  // a profile larger than this is not ours

// Folds only A–Z to a–z by adding 32, so bytes from 128 up must match exactly: 0xC9 never equals
// 0xE9.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The file split into lines; `crlf` remembers the line-end style so that
// rewritten files keep it.
struct Lines {
  std::vector<std::string> lines;
  bool crlf = false;
  // False when the text did not end in a newline, so Join leaves the last line unterminated; empty
  // text keeps true.
  bool final_newline = true;
};

// Returns nullopt when open or read fails or the text grows past kMaxProfileBytes; reads
// interrupted by a signal are retried.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxProfileBytes) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return data;
}

// Example: "a\r\nb" gives lines "a" and "b" with crlf true and final_newline false; "x\n" gives
// the single line "x"; empty text gives no lines.
Lines Split(const std::string& data) {
  Lines out;
  size_t start = 0;
  bool first = true;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) {
      out.lines.push_back(data.substr(start));
      out.final_newline = false;
      break;
    }
    size_t end = nl;
    if (end > start && data[end - 1] == '\r') {
      if (first) out.crlf = true;
      --end;
    }
    first = false;
    out.lines.push_back(data.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

// Every line but the last gets the end chosen by crlf; the last line gets it only when
// final_newline is set.
std::string Join(const Lines& l) {
  std::string out;
  const char* eol = l.crlf ? "\r\n" : "\n";
  for (size_t i = 0; i < l.lines.size(); ++i) {
    out += l.lines[i];
    if (i + 1 < l.lines.size() || l.final_newline) out += eol;
  }
  return out;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// The key of a "key=value" line (nullopt for comments and other lines).
std::optional<std::string_view> KeyName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(0, eq));
}

// Range of lines [begin, end) that belongs to the first section called
// `section` (begin is the header line), or nullopt.
struct SectionRange {
  size_t header, end;
};
std::optional<SectionRange> FindSection(const Lines& l, std::string_view section) {
  for (size_t i = 0; i < l.lines.size(); ++i) {
    auto name = SectionName(l.lines[i]);
    if (!name || !EqualsNoCase(*name, section)) continue;
    size_t end = i + 1;
    while (end < l.lines.size() && !SectionName(l.lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const Lines& l, SectionRange r, std::string_view key) {
  for (size_t i = r.header + 1; i < r.end; ++i) {
    auto k = KeyName(l.lines[i]);
    if (k && EqualsNoCase(*k, key)) return i;
  }
  return std::nullopt;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Holds an exclusive lock on "<path>.lock" for the lifetime of the object.
class FileLock {
 public:
  // Locks a sibling file because ReplaceFile swaps the profile's inode by rename, and a lock on
  // the old inode would not exclude a writer that opens the new one. On failure fd_ stays -1 and
  // held() is false.
  explicit FileLock(const std::string& path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` with `data` through a temporary file and rename.
bool ReplaceFile(const std::string& path, const std::string& data) {
  // The temporary file sits beside the profile so that rename stays within one filesystem and
  // replaces the name atomically.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  mode_t mode = 0644;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // fsync runs before the rename, so the data is on disk before the name points at it; any failing
  // step skips the rename.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

// Runs `edit` on the current lines of `file` under the writer lock and
// stores the result when `edit` reports a change.
template <typename Edit>
bool EditProfile(std::string_view file, Edit edit) {
  std::string path = ProfilePath(file);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
  // The lock spans the read, the edit and the replace, so two writers cannot both start from the
  // same old text and drop each other's change.
  FileLock lock(path);
  if (!lock.held()) return false;
  Lines lines;
  std::optional<std::string> data = ReadWholeFile(path);
  if (data) {
    lines = Split(*data);
  } else if (errno != ENOENT) {
    return false;  // unreadable: do not replace what we cannot see
  }
  if (!edit(lines)) return true;  // nothing to change
  return ReplaceFile(path, Join(lines));
}

}  // namespace

std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view default_value) {
  std::optional<std::string> data = ReadWholeFile(ProfilePath(file));
  if (!data) return std::string(default_value);
  Lines l = Split(*data);
  auto range = FindSection(l, Trim(section));
  if (!range) return std::string(default_value);
  auto at = FindKey(l, *range, Trim(key));
  if (!at) return std::string(default_value);
  std::string_view line = l.lines[*at];
  // The value is everything after the first '=', so "url=a=b" yields "a=b".
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) {
  // Line breaks are checked before trimming, because Trim would hide a trailing CR.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  section = Trim(section);
  key = Trim(key);
  // Rejects names that would parse differently when read back: ']' would end the header early, '='
  // would split the key, and a leading ';' or '[' would read as a comment or a header.
  if (section.empty() || key.empty() || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[')
    return false;
  return EditProfile(file, [&](Lines& l) {
    auto range = FindSection(l, section);
    if (!range) {
      // A new section is set off by a blank line unless the file is empty or already ends in a
      // blank line.
      if (!l.lines.empty() && !Trim(l.lines.back()).empty()) l.lines.emplace_back();
      l.lines.push_back("[" + std::string(section) + "]");
      l.lines.push_back(std::string(key) + "=" + std::string(value));
      l.final_newline = true;
      return true;
    }
    if (auto at = FindKey(l, *range, key)) {
      std::string& line = l.lines[*at];
      // Keeps the key's existing spelling. For example, " Color = red" written with key "color"
      // becomes "Color=blue". An identical result returns false and skips the write.
      std::string kept_key(Trim(line.substr(0, line.find('='))));
      std::string replaced = kept_key + "=" + std::string(value);
      if (replaced == line) return false;
      line = replaced;
      return true;
    }
    // Add after the section's last non-blank line so that a blank line
    // separating it from the next section stays where it is.
    size_t insert_at = range->end;
    while (insert_at > range->header + 1 && Trim(l.lines[insert_at - 1]).empty()) --insert_at;
    // Example: with the header at 3, entries at 4 and 5, a blank line at 6 and the next header at
    // 7, end is 7; the loop stops at 6, and the entry goes in at 6, pushing the blank line to 7.
    l.lines.insert(l.lines.begin() + static_cast<long>(insert_at),
                   std::string(key) + "=" + std::string(value));
    if (insert_at == l.lines.size() - 1) l.final_newline = true;
    return true;
  });
}

bool DeleteProfileKey(std::string_view file, std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty()) return true;
  std::string path = ProfilePath(file);
  // When the path cannot be found, the key counts as absent and true is returned without creating
  // a directory or lock file.
  if (access(path.c_str(), F_OK) != 0) return true;
  return EditProfile(file, [&](Lines& l) {
    auto range = FindSection(l, section);
    if (!range) return false;
    auto at = FindKey(l, *range, key);
    if (!at) return false;
    // Only the first matching line is removed; a later duplicate of the key in the section stays
    // and becomes the one readers see.
    l.lines.erase(l.lines.begin() + static_cast<long>(*at));
    return true;
  });
}

}  // namespace sums::platform
