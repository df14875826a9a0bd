// The INI manager: the class layer's one place for settings in a profile
// (INI) file.
//
// Besides single values it stores whole queues as numbered keys and keeps a
// registry of sectors (named groups of settings: FAMILY, ITEM and TYPE),
// loaded at Initialize and written back at Shutdown. The program makes one
// instance at start-up for "sumsdemo.INI"; a name without a directory lives
// in the configuration directory (platform/paths.h), and an empty name means
// the user's profile ("win.ini").
//
// Layout of a stored queue under key K in section S:
//   [S]
//   K=3                  number of records, decimal
//   K_1=a,b,c            the given fields of record 1 joined by commas
//   K_2=...
// Keys numbered above the count, left by an earlier longer queue, stay in
// the file; reading takes only `count` records. The sector registry is such a
// queue in section "__Dont_Touch_Me__" under key "Sectors". A sector's name
// is FAMILY + "$" + ITEM + "$$" + TYPE.
//
// Limits: the file name is cut to 260 characters, section names and keys to
// 64, written values to 1,024, values read to 1,000; sector parts to 100.
// No operation reports an error: a missing file or key reads as
// "---Unknown---" (ReadValue) or 0 (a count). A damaged file is read as far
// as its lines make sense; writing a value changes only that value's line
// and keeps every other line as it was.
//
// Thread-safety: the profile layer serialises file access between threads
// and programs; the registry queue is used only by the thread holding the
// runtime lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/queue.h"

namespace sums::classes {

inline constexpr std::string_view kIniUnknown = "---Unknown---";
inline constexpr std::string_view kSectorSection = "__Dont_Touch_Me__";
inline constexpr std::string_view kSectorKey = "Sectors";
inline constexpr std::size_t kIniFileNameLength = 260;
inline constexpr std::size_t kIniNameLength = 64;
inline constexpr std::size_t kIniValueLength = 1024;
inline constexpr std::size_t kIniReadLength = 1000;
inline constexpr std::size_t kIniQueueValueLength = 5000;
inline constexpr std::uint32_t kSectorPartSize = 100;  // CSTRING(100) each
// A stored count beyond this is damage, not a queue.
inline constexpr int kIniMaxQueueRecords = 100000;

// Makes a queue with the registry's layout: FAMILY, ITEM, TYPE, each
// CSTRING(100). ListSectors fills such a queue.
std::unique_ptr<Queue> MakeSectorQueue();

class IniManager {
 public:
  IniManager() = default;
  virtual ~IniManager();
  IniManager(const IniManager&) = delete;
  IniManager& operator=(const IniManager&) = delete;

  // Stores the file name, creates the registry, calls OnInitialize and
  // loads the registry from the file.
  void Initialize(std::string_view file_name);
  // Writes the registry back (its count even when empty) and releases it.
  // Safe to call twice; does nothing before Initialize.
  void Shutdown();

  // ---- virtual operations, in slot order ----
  virtual void OnInitialize() {}
  // Called by start-up before Shutdown; nothing to do here, a derived
  // manager may write what it holds.
  virtual void Flush() {}

  // The value of `key` in `section`, or "---Unknown---".
  std::string ReadValue(std::string_view section, std::string_view key) const;
  // Field `n` (from 1) of ReadValue split at commas: from after the
  // (n-1)-th comma to the next comma or the end. With fewer commas than
  // n-1, what follows the last comma.
  std::string ReadValueField(std::string_view section, std::string_view key, int n) const;
  // Writes `value` (line breaks become blanks, so the file keeps one entry
  // per line).
  void WriteValue(std::string_view section, std::string_view key, std::string_view value);

  // Appends one record per stored entry (see the layout above), assigning
  // the comma-separated parts to the given field numbers (1-based; 0 for
  // none) through the runtime's field conversions. Reading stops at a
  // numbered key that is missing and after kIniMaxQueueRecords records.
  void FetchQueue(std::string_view section, std::string_view key, Queue& queue, int first_field,
                  int second_field = 0, int third_field = 0) const;
  // Writes the record count and each record's given fields.
  void UpdateQueue(std::string_view section, std::string_view key, Queue& queue, int first_field,
                   int second_field = 0, int third_field = 0);

  // Adds FAMILY$ITEM$$TYPE to the registry in sorted position, unless the
  // same triple is there already.
  void AddSector(std::string_view sector_name);
  // Empties `result` (a MakeSectorQueue layout) and appends every registry
  // entry matching the arguments; a blank argument matches anything.
  void ListSectors(std::string_view family, std::string_view item, std::string_view type,
                   Queue& result) const;
  static std::string SectorName(std::string_view family, std::string_view item, std::string_view type);

  // ---- inspection ----
  const std::string& FileName() const { return file_name_; }  // FILENAME
  Queue* Sectors() const { return sectors_.get(); }           // SECTORS

 private:
  std::string file_name_;
  std::unique_ptr<Queue> sectors_;
};

// The program's one INI manager.
IniManager& GlobalIni();

}  // namespace sums::classes
