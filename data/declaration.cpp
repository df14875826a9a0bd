#include "data/declaration.h"

#include <algorithm>

#include <cstring>
#include <mutex>

#include "data/driver.h"
#include "runtime/types.h"

namespace sums::data {

// The per-thread record buffers of a THREAD file.
struct ThreadRecordTable {
  struct Buffer {
    int thread = 0;         // thread number
    uint64_t identity = 0;  // ThreadIdentity() of the thread that uses it
    std::vector<uint8_t> bytes;
  };
  std::mutex mu;
  bool has_owner = false;  // the declared buffer has been given to a thread
  int owner = 0;           // the thread number that keeps the declared buffer
  uint64_t owner_identity = 0;
  std::vector<Buffer> others;   // buffers of the other threads
  int depth = 0;                // nesting of Begin/EndThreadOperation
  uint8_t* declared = nullptr;  // the declared buffer while `record` is swapped
};

FileDecl::FileDecl() : thread_records_(std::make_unique<ThreadRecordTable>()) {}
FileDecl::~FileDecl() = default;

namespace {

// Writes an empty record: zero bytes, STRING fields (and every element of a
// dimensioned STRING or of a STRING inside a dimensioned GROUP) blank. Fields
// laid over others are left alone so they do not overwrite what they cover.
void ClearRecordImage(const FileDecl& file, uint8_t* record) {
  std::memset(record, 0, file.record_length);
  std::vector<FieldDesc> fields;
  uint32_t reclen = 0;
  if (!DecodeFieldList(file.field_list.data(), file.field_list.size(), &fields, &reclen) ||
      reclen != file.record_length)
    return;
  // Groups open at the current field: their end, element size and count.
  struct Open {
    uint32_t end, element, count;
  };
  std::vector<Open> groups;
  for (const FieldDesc& f : fields) {
    while (!groups.empty() && (f.offset >= groups.back().end || f.depth < int(groups.size())))
      groups.pop_back();
    uint64_t count = 1;
    for (uint32_t d : f.dims) count *= d == 0 ? 1 : d;
    if (f.type == kTypeGroup) {
      if (f.over == 0) groups.push_back({f.offset + uint32_t(f.size * count), f.size, uint32_t(count)});
      continue;
    }
    if (f.type != kTypeString || f.over != 0) continue;
    // Every copy of the field: one per element of each enclosing group.
    std::vector<uint64_t> starts{f.offset};
    for (const Open& g : groups) {
      if (g.count <= 1) continue;
      std::vector<uint64_t> more;
      for (uint64_t s : starts)
        for (uint32_t i = 0; i < g.count; ++i) more.push_back(s + uint64_t(i) * g.element);
      starts.swap(more);
    }
    for (uint64_t s : starts)
      if (s + f.size * count <= file.record_length) std::memset(record + s, ' ', size_t(f.size * count));
  }
}

// The calling thread's buffer; the caller holds t.mu.
uint8_t* BufferOf(FileDecl& file, ThreadRecordTable& t, uint8_t* declared) {
  int thread = CurrentThreadNumber();
  uint64_t identity = ThreadIdentity();
  if (!t.has_owner) {
    t.has_owner = true;
    t.owner = thread;
    t.owner_identity = identity;
  }
  if (t.owner == thread) {
    if (t.owner_identity != identity) {
      // A new thread with an ended thread's number starts from an empty record.
      t.owner_identity = identity;
      if (declared) ClearRecordImage(file, declared);
    }
    return declared;
  }
  for (auto& b : t.others) {
    if (b.thread != thread) continue;
    if (b.identity != identity) {
      b.identity = identity;
      ClearRecordImage(file, b.bytes.data());
    }
    return b.bytes.data();
  }
  ThreadRecordTable::Buffer b;
  b.thread = thread;
  b.identity = identity;
  b.bytes.resize(file.record_length);
  ClearRecordImage(file, b.bytes.data());
  t.others.push_back(std::move(b));
  return t.others.back().bytes.data();
}

bool HasThreadBuffers(const FileDecl& file) {
  return (file.attributes & kFileThread) && file.record_length > 0;
}

}  // namespace

uint8_t* FileDecl::ThreadRecord() {
  if (!HasThreadBuffers(*this)) return record;
  ThreadRecordTable& t = *thread_records_;
  std::lock_guard<std::mutex> lock(t.mu);
  return BufferOf(*this, t, t.depth > 0 ? t.declared : record);
}

void FileDecl::BeginThreadOperation() {
  if (!HasThreadBuffers(*this)) return;
  ThreadRecordTable& t = *thread_records_;
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.depth++ > 0) return;
  t.declared = record;
  record = BufferOf(*this, t, t.declared);
}

void FileDecl::EndThreadOperation() {
  if (!HasThreadBuffers(*this)) return;
  ThreadRecordTable& t = *thread_records_;
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.depth == 0 || --t.depth > 0) return;
  record = t.declared;
  t.declared = nullptr;
}

const char* TypeName(int type) {
  return sums::TypeName(type);
}

namespace {

// Natural size of the types the short form may carry without a length byte.
uint32_t FixedSize(uint8_t type) {
  switch (type) {
    case kTypeByte:
      return 1;
    case kTypeShort:
    case kTypeUshort:
      return 2;
    case kTypeDate:
    case kTypeTime:
    case kTypeLong:
    case kTypeUlong:
    case kTypeSreal:
    case kTypeBfloat4:
      return 4;
    case kTypeReal:
    case kTypeBfloat8:
      return 8;
    default:
      return 0;
  }
}

bool IsText(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutCText(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// Bounded little-endian reader; every read fails softly past the end.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool ok = true;
  bool Need(size_t k) {
    if (!ok || n - at < k) ok = false;
    return ok;
  }
  uint32_t U8() { return Need(1) ? p[at++] : 0; }
  uint32_t U16() {
    if (!Need(2)) return 0;
    uint32_t v = p[at] | (p[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) |
                 (uint32_t(p[at + 3]) << 24);
    at += 4;
    return v;
  }
  std::string CText() {
    if (!ok) return {};
    const void* end = std::memchr(p + at, 0, n - at);
    if (!end) {
      ok = false;
      return {};
    }
    size_t len = static_cast<const uint8_t*>(end) - (p + at);
    std::string s(reinterpret_cast<const char*>(p + at), len);
    at += len + 1;
    return s;
  }
  std::string Text16() {
    uint32_t len = U16();
    if (!Need(len)) return {};
    std::string s(reinterpret_cast<const char*>(p + at), len);
    at += len;
    return s;
  }
};

}  // namespace

std::vector<uint8_t> EncodeFieldList(const std::vector<FieldDesc>& fields, uint32_t record_length) {
  std::vector<uint8_t> out;
  Put16(out, kTypeGroup);
  Put32(out, record_length);
  Put32(out, uint32_t(fields.size()));
  Put32(out, 0);  // total length, filled in below
  for (const FieldDesc& f : fields) {
    if (f.label.find('\0') != std::string::npos || f.picture.find('\0') != std::string::npos ||
        f.name.find('\0') != std::string::npos || f.dims.size() > 255)
      return {};
    bool plain = f.picture.empty() && f.name.empty() && f.dims.empty() && f.over == 0;
    bool short_text = IsText(f.type) && f.size <= 255;
    bool short_fixed = FixedSize(f.type) != 0 && FixedSize(f.type) == f.size;
    out.push_back(f.type);
    if (plain && (short_text || short_fixed)) {
      out.push_back(2);
      if (short_text) out.push_back(uint8_t(f.size));
      PutCText(out, f.label);
      continue;
    }
    out.push_back(3);
    Put32(out, f.size);
    out.push_back(f.decimals);
    uint8_t extras = (f.picture.empty() ? 0 : 0x1) | (f.name.empty() ? 0 : 0x2) | (f.dims.empty() ? 0 : 0x4) |
                     (f.over == 0 ? 0 : 0x8);
    out.push_back(extras);
    PutCText(out, f.label);
    if (extras & 0x1) PutCText(out, f.picture);
    if (extras & 0x2) PutCText(out, f.name);
    if (extras & 0x4) {
      out.push_back(uint8_t(f.dims.size()));
      for (uint32_t d : f.dims) Put32(out, d);
    }
    if (extras & 0x8) Put16(out, uint32_t(f.over));
  }
  uint32_t total = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[10 + i] = uint8_t(total >> (8 * i));
  return out;
}

bool DecodeFieldList(const uint8_t* bytes, size_t size, std::vector<FieldDesc>* fields,
                     uint32_t* record_length) {
  fields->clear();
  Reader r{bytes, size};
  uint32_t group = r.U16();
  uint32_t reclen = r.U32();
  uint32_t count = r.U32();
  uint32_t total = r.U32();
  if (!r.ok || group != kTypeGroup || total != size || count > size) return false;
  std::vector<FieldDesc> out;
  out.reserve(count);
  // Open groups: where the members of each group we are inside end (its
  // first element) and where the whole group ends (all its elements).
  struct OpenGroup {
    uint32_t element_end, end;
  };
  std::vector<OpenGroup> group_ends;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    FieldDesc f;
    f.type = uint8_t(r.U8());
    uint32_t form = r.U8();
    if (!r.ok) return false;
    if (form == 2) {
      if (IsText(f.type)) {
        f.size = r.U8();
      } else {
        f.size = FixedSize(f.type);
        if (f.size == 0) return false;
      }
      f.label = r.CText();
    } else if (form == 3) {
      f.size = r.U32();
      f.decimals = uint8_t(r.U8());
      uint32_t extras = r.U8();
      f.label = r.CText();
      if (extras & 0x1) f.picture = r.CText();
      if (extras & 0x2) f.name = r.CText();
      if (extras & 0x4) {
        uint32_t n = r.U8();
        for (uint32_t d = 0; d < n && r.ok; ++d) f.dims.push_back(r.U32());
      }
      if (extras & 0x8) {
        f.over = int(r.U16());
        if (f.over < 1 || uint32_t(f.over) > i) return false;
      }
    } else {
      return false;
    }
    if (!r.ok) return false;
    // Close the groups whose members this field lies beyond: the members
    // describe one element, and the next field follows the last element.
    while (!group_ends.empty() && offset >= group_ends.back().element_end) {
      offset = std::max(offset, group_ends.back().end);
      group_ends.pop_back();
    }
    f.depth = int(group_ends.size());
    // Types of a fixed size must have it: the dumps read that many bytes.
    if (FixedSize(f.type) != 0 && f.size != FixedSize(f.type)) return false;
    uint64_t bytes_taken = f.size;
    for (uint32_t d : f.dims) {
      bytes_taken *= (d == 0 ? 1 : d);
      if (bytes_taken > reclen) return false;
    }
    if (f.over) {
      const FieldDesc& base = out[size_t(f.over - 1)];
      f.offset = base.offset;
      if (uint64_t(f.offset) + bytes_taken > reclen) return false;
    } else {
      f.offset = offset;
      if (uint64_t(offset) + bytes_taken > reclen) return false;
      if (f.type == kTypeGroup) {
        group_ends.push_back({offset + f.size, offset + uint32_t(bytes_taken)});
      } else {
        offset += uint32_t(bytes_taken);
      }
    }
    out.push_back(std::move(f));
  }
  if (r.at != size) return false;
  *fields = std::move(out);
  *record_length = reclen;
  return true;
}

std::vector<uint8_t> EncodeDescription(const FileDecl& file) {
  std::vector<uint8_t> out = {'F', 'D', '1', 0};
  auto text = [&](const std::string& s) {
    Put16(out, uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  text(file.label);
  Put32(out, file.attributes);
  Put32(out, file.record_length);
  Put32(out, uint32_t(file.field_list.size()));
  out.insert(out.end(), file.field_list.begin(), file.field_list.end());
  Put16(out, uint32_t(file.keys.size()));
  for (const KeyDecl* k : file.keys) {
    text(k->label);
    Put32(out, k->attributes);
    out.push_back(uint8_t(k->components.size()));
    for (int32_t c : k->components) Put32(out, uint32_t(c));
    text(k->name);
  }
  Put16(out, uint32_t(file.memos.size()));
  for (const MemoDecl& m : file.memos) {
    text(m.label);
    Put32(out, m.size);
    Put32(out, m.flags);
    text(m.name);
  }
  return out;
}

bool DecodeDescription(const uint8_t* bytes, size_t size, TableDescription* out) {
  Reader r{bytes, size};
  if (size < 4 || std::memcmp(bytes, "FD1\0", 4) != 0) return false;
  r.at = 4;
  TableDescription d;
  d.label = r.Text16();
  d.attributes = r.U32();
  d.record_length = r.U32();
  uint32_t list_len = r.U32();
  if (!r.Need(list_len)) return false;
  d.field_list.assign(bytes + r.at, bytes + r.at + list_len);
  r.at += list_len;
  uint32_t keys = r.U16();
  for (uint32_t i = 0; i < keys && r.ok; ++i) {
    TableDescription::Key k;
    k.label = r.Text16();
    k.attributes = r.U32();
    uint32_t n = r.U8();
    for (uint32_t c = 0; c < n && r.ok; ++c) k.components.push_back(int32_t(r.U32()));
    k.name = r.Text16();
    d.keys.push_back(std::move(k));
  }
  uint32_t memos = r.U16();
  for (uint32_t i = 0; i < memos && r.ok; ++i) {
    MemoDecl m;
    m.label = r.Text16();
    m.size = r.U32();
    m.flags = r.U32();
    m.name = r.Text16();
    d.memos.push_back(std::move(m));
  }
  if (!r.ok || r.at != size) return false;
  // The field list must be sound and agree with the record length; key
  // components must name fields.
  std::vector<FieldDesc> fields;
  uint32_t reclen = 0;
  if (!DecodeFieldList(d.field_list.data(), d.field_list.size(), &fields, &reclen) ||
      reclen != d.record_length)
    return false;
  for (const auto& k : d.keys) {
    if (k.components.empty()) return false;
    for (int32_t c : k.components) {
      int64_t n = c < 0 ? -int64_t(c) : c;
      if (n < 1 || n > int64_t(fields.size())) return false;
    }
  }
  *out = std::move(d);
  return true;
}

}  // namespace sums::data
