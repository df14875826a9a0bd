/*
 * A fixed-depth stack of text values that the runtime uses to build and convert strings. An entry
 * borrows the caller's text, holds short text in its own inline buffer or owns a heap block, or it
 * refers to a wide string, a variant or an object that supplies text; ConvertToBytes turns those
 * last kinds into inline or owned bytes. Pushes take a slot from PushSlot and drop the value when
 * the stack is full, freeing anything they were handed to own; pops read the top entry, write it
 * to a destination and Discard it, which releases what the entry owns. An entry with null data
 * stands for the empty string (length 0) or a fill of high (length 1) or low (length -1) bytes.
 * Entries change slots only through MoveStackEntry, which repoints inline data at the new buffer.
 */
#include "runtime/string_stack.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/decimal.h"
#include "runtime/error.h"
#include "runtime/heap.h"
#include "runtime/value.h"

namespace sums {

static_assert(sizeof(ole::Variant) <= kStackInlineSize, "an owned variant lives in the inline buffer");

// Owned texts, wide strings and saved stacks come from the runtime heap. In
// the address-sanitizer build each gets its own allocation instead, so that a
// read or write past the end of a text is caught at the byte where it
// happens rather than by the heap's tag check when the block is freed.
#if defined(SUMS_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#define SUMS_TEXT_FROM_MALLOC 1
#endif

// A negative length gives null. A zero length still asks for one byte, so an empty text can get a
// real block.
char* AllocateText(int32_t length) {
  if (length < 0) return nullptr;
  const size_t bytes = length == 0 ? 1 : static_cast<size_t>(length);
#ifdef SUMS_TEXT_FROM_MALLOC
  return static_cast<char*>(std::malloc(bytes));
#else
  return static_cast<char*>(Allocate(bytes));
#endif
}

// Must match AllocateText's source, so every block made by AllocateText, including saved states,
// is freed here.
void FreeText(void* block) {
#ifdef SUMS_TEXT_FROM_MALLOC
  std::free(block);
#else
  Free(block);
#endif
}

namespace {

// Only forgets what the entry held; callers release owned storage first (ReleaseEntry) or have
// moved it elsewhere.
void Clear(StackEntry* entry) {
  entry->kind = kStackBorrowed;
  entry->data = nullptr;
  entry->length = 0;
  entry->block = nullptr;
}

// Short texts are the common case (numbers, codes, names). These copy and
// fill them with a few fixed-size moves instead of a library call; all loads
// happen before the stores, so the ranges may overlap. Longer texts go to
// memmove/memset, which move whole words.
inline void MoveBytes(char* destination, const char* source, size_t n) {
  if (n > 32) {
    std::memmove(destination, source, n);
  } else if (n >= 16) {
    uint64_t a, b, c, d;
    std::memcpy(&a, source, 8);
    std::memcpy(&b, source + 8, 8);
    // For 16..32 bytes the two head words and two tail words overlap in the middle and together
    // cover every byte: for n = 20 they start at 0, 8, 4 and 12.
    std::memcpy(&c, source + n - 16, 8);
    std::memcpy(&d, source + n - 8, 8);
    std::memcpy(destination, &a, 8);
    std::memcpy(destination + 8, &b, 8);
    std::memcpy(destination + n - 16, &c, 8);
    std::memcpy(destination + n - 8, &d, 8);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, source, 8);
    // For 8..15 bytes two overlapping words cover the range: for n = 10 they start at 0 and 2.
    std::memcpy(&b, source + n - 8, 8);
    std::memcpy(destination, &a, 8);
    std::memcpy(destination + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, source, 4);
    std::memcpy(&b, source + n - 4, 4);
    std::memcpy(destination, &a, 4);
    std::memcpy(destination + n - 4, &b, 4);
  } else if (n > 0) {
    // First, middle and last byte cover 1 to 3 bytes: for n = 2 the middle is the last byte, for n
    // = 3 it is byte 1.
    const char first = source[0], middle = source[n / 2], last = source[n - 1];
    destination[0] = first;
    destination[n / 2] = middle;
    destination[n - 1] = last;
  }
}

inline void FillBytes(char* destination, unsigned char value, size_t n) {
  if (n > 32) {
    std::memset(destination, value, n);
    return;
  }
  // Multiplying spreads the byte into all eight lanes (a blank gives 0x2020202020202020); whole
  // words are stored first, then the remaining bytes one at a time.
  const uint64_t word = 0x0101010101010101ull * value;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(destination + i, &word, 8);
  for (; i < n; ++i) destination[i] = static_cast<char>(value);
}

// The variant was placement-constructed in the buffer, so the pointer is laundered before use.
ole::Variant* InlineVariant(StackEntry* entry) {
  return std::launder(reinterpret_cast<ole::Variant*>(entry->inline_buffer));
}

}  // namespace

void MoveStackEntry(StackEntry* destination, StackEntry* source) {
  // Moving an entry onto itself would clear it below.
  if (destination == source) return;
  destination->kind = source->kind;
  destination->length = source->length;
  destination->block = source->block;
  std::memcpy(destination->inline_buffer, source->inline_buffer, kStackInlineSize);
  // Inline and owned-variant entries point into their own buffer, possibly past its start after
  // Narrow, so the pointer is rebased by the same offset into the destination's buffer.
  const bool points_inside =
      (source->kind == kStackInline || source->kind == kStackVariantOwned) && source->data != nullptr;
  if (points_inside) {
    destination->data =
        destination->inline_buffer + (static_cast<char*>(source->data) - source->inline_buffer);
  } else {
    destination->data = source->data;
  }
  // The source is cleared so that it never releases what the destination now holds.
  Clear(source);
}

StringStack::~StringStack() {
  while (count_ > 0) Discard();
}

StackEntry* StringStack::PushSlot() {
  // A full stack gives null; every push then drops its value.
  if (count_ == kStringStackDepth) return nullptr;
  StackEntry* entry = &entries_[count_++];
  Clear(entry);
  return entry;
}

void StringStack::SetInline(StackEntry* entry, const char* text, int32_t length) {
  // `text` may lie inside the entry's own buffer (a narrowed inline text).
  if (length > 0) MoveBytes(entry->inline_buffer, text, static_cast<size_t>(length));
  entry->kind = kStackInline;
  entry->data = entry->inline_buffer;
  entry->length = length;
  entry->block = nullptr;
}

// Only owned text, owned wide strings and owned variants are released; borrowed, inline, wide,
// variant and object entries are just forgotten. Owned text frees `block`, not `data`, because
// Narrow may have moved `data` inside the block.
void StringStack::ReleaseEntry(StackEntry* entry) {
  switch (entry->kind) {
    case kStackOwned:
      FreeText(entry->block);
      break;
    case kStackWideOwned:
      ole::WideFree(static_cast<ole::WideString>(entry->data));
      break;
    case kStackVariantOwned:
      ole::VariantClear(InlineVariant(entry));
      break;
    default:
      break;
  }
  Clear(entry);
}

// Only the pointer is kept: the caller's text must stay valid until the entry is popped or
// MakeOwned copies it. A null text or negative length pushes the empty string.
void StringStack::PushBorrowed(const char* text, int32_t length) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) return;
  if (text == nullptr || length < 0) length = 0;
  entry->data = const_cast<char*>(text);
  entry->length = length;
  if (length == 0) entry->data = nullptr;  // the empty string
}

// Takes the block; on a full stack it is freed at once. A null block pushes the empty string.
void StringStack::PushOwned(char* block, int32_t length) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) {
    FreeText(block);
    return;
  }
  if (block == nullptr) return;  // the empty string
  if (length < 0) length = 0;
  entry->kind = kStackOwned;
  entry->data = block;
  entry->block = block;
  entry->length = length;
}

void StringStack::PushCopy(const char* text, int32_t length) {
  if (text == nullptr || length < 0) length = 0;
  // Texts up to kStackInlineSize bytes go in the inline buffer without allocating; longer ones get
  // a heap block.
  if (length <= kStackInlineSize) {
    StackEntry* entry = PushSlot();
    if (entry != nullptr) SetInline(entry, text, length);
    return;
  }
  // Checked before allocating so that no block is made only to be freed again.
  if (IsFull()) return;
  char* block = AllocateText(length);
  if (block != nullptr) std::memcpy(block, text, static_cast<size_t>(length));
  // A failed allocation still pushes an entry, the empty string, so the depth grows by one either
  // way.
  PushOwned(block, block != nullptr ? length : 0);
}

// Pushes a fill: no data, length 1, -1 or 0 by the sign. The pops write 0xFF bytes for a positive
// fill, zero bytes for a negative one and blanks or an empty text for zero.
void StringStack::PushFill(int sign) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) return;
  entry->length = sign > 0 ? 1 : (sign < 0 ? -1 : 0);
}

void StringStack::PushLong(int64_t value) {
  char text[kNumberTextSize];
  int32_t length = LongToText(value, text);
  PushCopy(text, length);
}

void StringStack::PushReal(double value) {
  char text[kNumberTextSize];
  int32_t length = RealToText(value, text);
  PushCopy(text, length);
}

void StringStack::PushWide(ole::WideString text) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) return;
  entry->kind = kStackWide;
  entry->data = text;
}

void StringStack::PushWideOwned(ole::WideString text) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) {
    ole::WideFree(text);
    return;
  }
  entry->kind = kStackWideOwned;
  entry->data = text;
}

void StringStack::PushVariant(const ole::Variant* variant) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) return;
  if (variant == nullptr) return;  // the empty string
  entry->kind = kStackVariant;
  entry->data = const_cast<ole::Variant*>(variant);
}

// The variant's contents move into the inline buffer and the caller's variant is reinitialised, so
// only the stack clears them; on a full stack the caller's variant is cleared instead.
void StringStack::PushVariantOwned(ole::Variant* variant) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) {
    ole::VariantClear(variant);
    return;
  }
  if (variant == nullptr) return;
  ole::Variant* held = new (entry->inline_buffer) ole::Variant();
  *held = *variant;  // takes the contents, including an owned wide string
  ole::VariantInit(variant);
  entry->kind = kStackVariantOwned;
  entry->data = held;
}

// The source supplies its length and text only when the entry is converted to bytes.
void StringStack::PushObject(StackTextSource* source) {
  StackEntry* entry = PushSlot();
  if (entry == nullptr) return;
  if (source == nullptr) return;
  entry->kind = kStackObject;
  entry->data = source;
}

void StringStack::ConvertToBytes(StackEntry* entry) {
  // First obtain the text in storage apart from the entry, then release what
  // the entry held, then put the bytes into the entry.
  ole::WideString wide = nullptr;
  bool free_wide = false;
  StackTextSource* source = nullptr;
  switch (entry->kind) {
    case kStackWide:
    case kStackWideOwned:
      wide = static_cast<ole::WideString>(entry->data);
      free_wide = entry->kind == kStackWideOwned;
      // The wide string is kept in `wide` and freed at the end if owned, after its bytes are
      // copied.
      entry->kind = kStackBorrowed;  // the wide string is released below, not by ReleaseEntry
      break;
    case kStackVariant:
    case kStackVariantOwned:
      // A failed conversion leaves the empty string. The converted wide string is a separate
      // result, always freed at the end.
      if (!ole::VariantToWide(*static_cast<ole::Variant*>(entry->data), &wide)) wide = nullptr;
      free_wide = true;
      break;
    case kStackObject:
      source = static_cast<StackTextSource*>(entry->data);
      break;
    default:
      break;
  }
  // The entry is now the empty borrowed string; an object's source survives in `source`.
  ReleaseEntry(entry);

  int32_t length = 0;
  if (wide != nullptr) {
    length = static_cast<int32_t>(ole::WideLength(wide));
  } else if (source != nullptr) {
    length = source->TextLength();
    if (length < 0) length = 0;
  }
  char* out = nullptr;
  // Short text goes inline: SetInline makes an empty inline entry and the length is set
  // afterwards. When a long block cannot be allocated, the entry stays empty.
  if (length > 0 && length <= kStackInlineSize) {
    SetInline(entry, nullptr, 0);
    out = entry->inline_buffer;
    entry->length = length;
  } else if (length > kStackInlineSize) {
    out = AllocateText(length);
    if (out != nullptr) {
      entry->kind = kStackOwned;
      entry->data = out;
      entry->block = out;
      entry->length = length;
    }
  }
  if (out != nullptr) {
    if (wide != nullptr) {
      ole::WideToBytes(wide, static_cast<uint32_t>(length), out, length);
    } else {
      source->CopyText(out);
    }
  }
  if (free_wide) ole::WideFree(wide);
}

// Text is null for the empty string and for fills, while `length` keeps the fill's sign; an empty
// stack gives null and 0.
const char* StringStack::TopText(int32_t* length) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (entry == nullptr) {
    *length = 0;
    return nullptr;
  }
  *length = entry->length;
  return entry->text();
}

// Detaches the top entry from storage it only borrows. Owned, inline and object entries are left
// as they are.
void StringStack::MakeOwned() {
  StackEntry* entry = Peek(0);
  if (entry == nullptr) return;
  switch (entry->kind) {
    case kStackBorrowed: {
      if (entry->data == nullptr) return;  // empty or fill: nothing borrowed
      // Short borrowed text is copied inline; longer text is copied to a heap block with the same
      // length, and a failed allocation turns the entry into the empty string.
      if (entry->length <= kStackInlineSize) {
        SetInline(entry, entry->text(), entry->length);
        return;
      }
      char* block = AllocateText(entry->length);
      if (block == nullptr) {
        Clear(entry);  // out of memory: the entry becomes the empty string
        return;
      }
      std::memcpy(block, entry->text(), static_cast<size_t>(entry->length));
      entry->kind = kStackOwned;
      entry->data = block;
      entry->block = block;
      return;
    }
    case kStackWide: {
      auto wide = static_cast<ole::WideString>(entry->data);
      entry->data = ole::WideAlloc(wide, ole::WideLength(wide));
      entry->kind = kStackWideOwned;
      return;
    }
    case kStackVariant: {
      auto* borrowed = static_cast<const ole::Variant*>(entry->data);
      ole::Variant* held = new (entry->inline_buffer) ole::Variant();
      entry->kind = kStackVariantOwned;
      entry->data = held;
      // A failed copy leaves an empty variant.
      if (!ole::VariantCopy(held, borrowed)) ole::VariantInit(held);
      return;
    }
    default:
      return;
  }
}

// Trailing blanks are removed by shortening the length only; the stored bytes stay as they were.
// Empty strings and fills are left alone.
void StringStack::Clip() {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (entry == nullptr || entry->data == nullptr) return;
  const char* text = entry->text();
  while (entry->length > 0 && text[entry->length - 1] == ' ') --entry->length;
}

// `offset` is 0-based and clamped to 0..length; a negative or too large length keeps the rest.
// "HELLO" with offset 1 and length 10 becomes "ELLO". Only `data` advances; `block` keeps the
// start for freeing.
void StringStack::Narrow(int32_t offset, int32_t length) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (entry == nullptr) return;
  if (entry->data == nullptr) {  // a fill has no characters to keep
    entry->length = 0;
    return;
  }
  if (offset < 0) offset = 0;
  if (offset > entry->length) offset = entry->length;
  int32_t rest = entry->length - offset;
  if (length < 0 || length > rest) length = rest;
  entry->data = static_cast<char*>(entry->data) + offset;
  entry->length = length;
}

void StringStack::Resize(int32_t length) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (entry == nullptr) return;
  if (length < 0) length = 0;
  // A fill counts as length 0, so resizing it gives all blanks.
  int32_t old_length = entry->data != nullptr ? entry->length : 0;
  // Shortening only cuts the length; lengthening pads with blanks, "AB" to 5 giving "AB   ".
  if (entry->data != nullptr && length <= old_length) {
    entry->length = length;
    return;
  }
  if (length <= kStackInlineSize) {
    // Keep the old contents first (SetInline moves them safely even when
    // they already are in the buffer), then pad.
    const char* old_text = entry->text();
    if (entry->kind == kStackOwned) {
      // Heap text never overlaps the entry's buffer; old_length < length <= 20.
      char* block = entry->block;
      std::memcpy(entry->inline_buffer, old_text, static_cast<size_t>(old_length));
      entry->kind = kStackInline;
      entry->data = entry->inline_buffer;
      entry->length = old_length;
      entry->block = nullptr;
      // The block is freed only after its bytes were copied into the buffer.
      FreeText(block);
    } else {
      SetInline(entry, old_text, old_length);
    }
    std::memset(entry->inline_buffer + old_length, ' ', static_cast<size_t>(length - old_length));
    entry->length = length;
    return;
  }
  char* block = AllocateText(length);
  if (block == nullptr) return;  // out of memory: the entry stays as it was
  if (old_length > 0) std::memcpy(block, entry->text(), static_cast<size_t>(old_length));
  std::memset(block + old_length, ' ', static_cast<size_t>(length - old_length));
  // The old storage is released only after its text was copied, since `entry->text()` may point
  // into it. On a failed allocation the entry stays as it was.
  ReleaseEntry(entry);
  entry->kind = kStackOwned;
  entry->data = block;
  entry->block = block;
  entry->length = length;
}

// Moves the entry `depth` places below the top to the top and shifts those above it down one. With
// four entries and depth 2, slots 0,1,2,3 become 0,2,3,1. A depth of 0 or at least the count does
// nothing.
void StringStack::Rotate(int depth) {
  if (depth <= 0 || depth >= count_) return;
  StackEntry moving;
  const int from = count_ - 1 - depth;
  MoveStackEntry(&moving, &entries_[from]);
  for (int i = from; i < count_ - 1; ++i) MoveStackEntry(&entries_[i], &entries_[i + 1]);
  MoveStackEntry(&entries_[count_ - 1], &moving);
}

void StringStack::Discard() {
  if (count_ == 0) return;
  ReleaseEntry(&entries_[--count_]);
}

// Writes exactly `size` bytes: the text cut or padded with blanks. An empty string or empty stack
// gives blanks, a high fill 0xFF bytes and a low fill zero bytes.
void StringStack::PopToString(char* out, int32_t size) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (size > 0) {
    if (entry == nullptr || entry->data == nullptr) {
      int length = entry != nullptr ? entry->length : 0;
      std::memset(out, length == 0 ? ' ' : (length > 0 ? 0xFF : 0x00), static_cast<size_t>(size));
    } else {
      int32_t n = entry->length < size ? entry->length : size;
      MoveBytes(out, entry->text(), static_cast<size_t>(n));  // the text may be `out` itself
      FillBytes(out + n, ' ', static_cast<size_t>(size - n));
    }
  }
  Discard();
}

// Writes at most size - 1 characters and a NUL. A high fill gives size - 1 bytes of 0xFF and a
// NUL, a low fill all zeros, the empty string a lone NUL.
void StringStack::PopToCString(char* out, int32_t size) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (size > 0) {
    if (entry == nullptr || entry->data == nullptr) {
      int length = entry != nullptr ? entry->length : 0;
      if (length > 0) {
        std::memset(out, 0xFF, static_cast<size_t>(size - 1));
        out[size - 1] = '\0';
      } else if (length < 0) {
        std::memset(out, 0, static_cast<size_t>(size));
      } else {
        out[0] = '\0';
      }
    } else {
      int32_t n = entry->length < size - 1 ? entry->length : size - 1;
      MoveBytes(out, entry->text(), static_cast<size_t>(n));
      out[n] = '\0';
    }
  }
  Discard();
}

// A length byte, then up to min(size - 1, 255) characters; for size 300 the capacity is 255. A
// high fill writes the capacity as the length followed by that many 0xFF bytes.
void StringStack::PopToPString(char* out, int32_t size) {
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (size > 0) {
    int32_t capacity = size - 1 < 255 ? size - 1 : 255;
    if (entry == nullptr || entry->data == nullptr) {
      int length = entry != nullptr ? entry->length : 0;
      if (length > 0) {
        out[0] = static_cast<char>(capacity);
        std::memset(out + 1, 0xFF, static_cast<size_t>(capacity));
      } else if (length < 0) {
        std::memset(out, 0, static_cast<size_t>(size));
      } else {
        out[0] = '\0';
      }
    } else {
      int32_t n = entry->length < capacity ? entry->length : capacity;
      MoveBytes(out + 1, entry->text(), static_cast<size_t>(n));
      out[0] = static_cast<char>(n);
    }
  }
  Discard();
}

// The caller owns any text returned and frees it with FreeText. The empty string, a fill or an
// empty stack give null and 0 with true; false only when the copy cannot be allocated.
bool StringStack::PopOwnedCopy(char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  EnsureBytes(0);
  StackEntry* entry = Peek(0);
  if (entry == nullptr || entry->data == nullptr || entry->length == 0) {
    Discard();
    return true;
  }
  bool ok = true;
  // An owned block not narrowed from its start is handed over; clearing `block` and the kind keeps
  // Discard from freeing it. Narrowed text is copied instead.
  if (entry->kind == kStackOwned && entry->data == entry->block) {
    // Hand the block over instead of copying it.
    *text = entry->block;
    *length = entry->length;
    entry->kind = kStackBorrowed;
    entry->block = nullptr;
  } else {
    char* block = AllocateText(entry->length);
    if (block != nullptr) {
      std::memcpy(block, entry->text(), static_cast<size_t>(entry->length));
      *text = block;
      *length = entry->length;
    } else {
      ok = false;
    }
  }
  Discard();
  return ok;
}

int32_t StringStack::PopLong() {
  int32_t length = 0;
  const char* text = TopText(&length);
  int32_t value = text != nullptr ? TextToLong(text, length) : 0;
  Discard();
  return value;
}

double StringStack::PopReal() {
  int32_t length = 0;
  const char* text = TopText(&length);
  double value = text != nullptr ? TextToReal(text, length) : 0.0;
  Discard();
  return value;
}

void StringStack::PopToDecimal(DecimalStack& accumulators) {
  int32_t length = 0;
  const char* text = TopText(&length);
  // A fill has null text and a nonzero length; it becomes Decimal::Max, with true for a low fill.
  if (text == nullptr && length != 0) {
    accumulators.Push(Decimal::Max(length < 0));
  } else {
    accumulators.PushText(std::string_view(text != nullptr ? text : "", static_cast<size_t>(length)));
  }
  Discard();
}

void StringStack::PushDecimal(DecimalStack& accumulators) {
  char text[Decimal::kMaxTextLength];
  size_t length = accumulators.Pop().ToText(text);
  PushCopy(text, static_cast<int32_t>(length));
}

// Moves every entry, and what they own, into `state`, leaving this stack empty.
void StringStack::SaveState(StringStackState* state) {
  for (int i = 0; i < count_; ++i) MoveStackEntry(&state->entries[i], &entries_[i]);
  state->count = count_;
  count_ = 0;
}

// Current entries are released first; the saved count is clamped to 0..kStringStackDepth, and the
// state's count is zeroed so it no longer claims the moved entries.
void StringStack::RestoreState(StringStackState* state) {
  while (count_ > 0) Discard();
  int count = state->count;
  if (count < 0) count = 0;
  if (count > kStringStackDepth) count = kStringStackDepth;
  for (int i = 0; i < count; ++i) MoveStackEntry(&entries_[i], &state->entries[i]);
  count_ = count;
  state->count = 0;
}

// The state lives in an AllocateText block; null when memory runs out, with the stack untouched.
StringStackState* StringStack::Save() {
  char* block = AllocateText(static_cast<int32_t>(sizeof(StringStackState)));
  if (block == nullptr) return nullptr;
  auto* state = new (block) StringStackState();
  SaveState(state);
  return state;
}

// Null is ignored; the state is destroyed and its block freed after its entries are moved back.
void StringStack::Restore(StringStackState* saved) {
  if (saved == nullptr) return;
  RestoreState(saved);
  saved->~StringStackState();
  FreeText(saved);
}

StringStack& TheStringStack() {
  // Never destroyed: the stack may be used by exit routines.
  static StringStack* stack = new StringStack();
  return *stack;
}

void StringStackFault() {
  FatalError(501, "String Stack Error");
}

}  // namespace sums
