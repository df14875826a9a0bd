// The string stack: a fixed stack of 32 text operands through which string
// expressions, concatenations, comparisons, conversions and picture results
// pass.
//
// An entry holds byte text (borrowed from the caller, owned on the heap, or
// short text in the entry's own 20-byte buffer), a wide string or a variant
// (borrowed or owned), or a reference to an object that yields text on
// request. Operations that need bytes first convert a non-byte entry in place
// (EnsureBytes). A byte-text entry without an address is a fill value: length
// 0 is the empty string, a positive length stands for "all 0xFF" (highest
// value) and a negative one for "all 0x00" (lowest value); the fill is applied
// when the entry is stored into a variable.
//
// Ownership: borrowed text, wide strings, variants and objects stay the
// caller's and must outlive their entry. Owned text (kind 1) is a block from
// AllocateText and is released with FreeText when its entry is popped or
// discarded; owned wide strings with ole::WideFree; owned variants with
// ole::VariantClear.
//
// Limits: a push onto a full stack (32 entries) is ignored; an owned block
// handed to an ignored push is released so that it does not leak. Pops and
// other operations on an empty stack act on an empty text (they give 0, an
// empty or blank result) and change nothing.
//
// Thread-safety: a StringStack is not synchronised. The process-wide stack
// (TheStringStack) belongs to the thread holding the runtime lock; when the
// running thread changes, the window system moves it out with SaveState and
// back with RestoreState.
#pragma once

#include <cstdint>

#include "runtime/ole.h"

namespace sums {

class DecimalStack;

// What a string stack entry holds.
enum StackKind : int32_t {
  kStackBorrowed = 0,       // the caller's byte text
  kStackOwned = 1,          // byte text in a heap block; freed on pop
  kStackInline = 2,         // byte text in the entry's own buffer
  kStackWide = 4,           // borrowed wide string
  kStackWideOwned = 5,      // owned wide string; released on pop
  kStackVariant = 8,        // borrowed variant
  kStackVariantOwned = 10,  // owned variant; cleared on pop
  kStackObject = 16,        // object that yields text on request
};

// Kinds with any of these bits set are not byte text.
inline constexpr int32_t kStackNotBytesMask = 4 | 8 | 16;

inline constexpr int kStringStackDepth = 32;
inline constexpr int32_t kStackInlineSize = 20;

// A runtime object that can stand on the string stack (kind 16) and yields
// its text when an operation needs bytes. The stack never releases it.
class StackTextSource {
 public:
  virtual ~StackTextSource() = default;
  // The number of bytes of the object's current text.
  virtual int32_t TextLength() const = 0;
  // Writes exactly TextLength() bytes to `out`.
  virtual void CopyText(char* out) const = 0;
};

// Allocator for owned text: a block of `length` bytes from the runtime heap
// (at least 1 byte is allocated), or null when memory runs out or length is
// negative. Text pushed with PushOwned must come from here, and blocks from
// here are released only with FreeText (null is ignored).
char* AllocateText(int32_t length);
void FreeText(void* block);

// One entry. Only the string stack moves entries (an inline entry's address
// points into its own buffer and is rebased when the entry moves).
struct StackEntry {
  int32_t kind = kStackBorrowed;
  // Byte kinds: the text address (null for a fill value). Kind 4/5: the
  // ole::WideString; kind 8/10: the ole::Variant*; kind 16: the
  // StackTextSource*.
  void* data = nullptr;
  // Byte kinds: text length in bytes (sign of a fill value when data is null).
  int32_t length = 0;
  // Kind 1: the heap block to free (data may point inside it after the text
  // was narrowed in place).
  char* block = nullptr;
  // Kind 2: the text; kind 10: the owned ole::Variant.
  alignas(8) char inline_buffer[kStackInlineSize];

  bool IsBytes() const { return (kind & kStackNotBytesMask) == 0; }
  bool IsFill() const { return IsBytes() && data == nullptr && length != 0; }
  const char* text() const { return static_cast<const char*>(data); }
};

// A stack's contents moved out by SaveState.
struct StringStackState {
  int count = 0;
  StackEntry entries[kStringStackDepth];
};

class StringStack {
 public:
  StringStack() = default;
  ~StringStack();  // discards every entry
  StringStack(const StringStack&) = delete;
  StringStack& operator=(const StringStack&) = delete;

  int Count() const { return count_; }
  bool IsFull() const { return count_ == kStringStackDepth; }

  // The entry `depth` places below the top (0 is the top). Null when there is
  // no such entry.
  StackEntry* Peek(int depth = 0) {
    return depth >= 0 && depth < count_ ? &entries_[count_ - 1 - depth] : nullptr;
  }

  // ---- pushes (ignored when the stack is full) ----
  // Borrowed byte text; a null address forces length 0, as does a negative
  // length.
  void PushBorrowed(const char* text, int32_t length);
  // Owned byte text from AllocateText; the stack takes ownership (and frees
  // the block at once when the push is ignored). A null address forces
  // length 0.
  void PushOwned(char* block, int32_t length);
  // A copy of the text: inline when it fits in 20 bytes, otherwise a heap
  // block. When memory runs out the empty string is pushed.
  void PushCopy(const char* text, int32_t length);
  // A fill value: `sign` > 0 all 0xFF, < 0 all 0x00, 0 the empty string.
  void PushFill(int sign);
  // A LONG as its decimal digits (inline).
  void PushLong(int64_t value);
  // A REAL as general notation with at most 14 significant digits (inline).
  void PushReal(double value);
  // A borrowed wide string (kind 4) or owned one (kind 5; released when the
  // push is ignored).
  void PushWide(ole::WideString text);
  void PushWideOwned(ole::WideString text);
  // A borrowed variant (kind 8): the entry refers to the caller's variant.
  void PushVariant(const ole::Variant* variant);
  // An owned variant (kind 10): the entry takes the variant's contents and
  // leaves *variant empty (the contents are cleared when the push is
  // ignored). The variant itself is kept inside the entry.
  void PushVariantOwned(ole::Variant* variant);
  // An object that yields text (kind 16).
  void PushObject(StackTextSource* source);

  // ---- operations on the top entry ----
  // Converts the entry at `depth` to byte text in place (wide strings and
  // variants through their byte text, objects by asking for their text),
  // releasing what an owned wide string or variant held. Byte entries are
  // unchanged. When memory runs out the entry becomes the empty string.
  void EnsureBytes(int depth = 0) {
    StackEntry* entry = Peek(depth);
    if (entry != nullptr && !entry->IsBytes()) ConvertToBytes(entry);
  }
  // Address and length of the top entry's bytes (converting it first). A fill
  // entry gives a null address and its length.
  const char* TopText(int32_t* length);
  // Makes the top entry independent of the caller's storage: borrowed text of
  // at most 20 bytes moves into the inline buffer, longer text into a new heap
  // block; a borrowed wide string or variant is copied and becomes owned;
  // objects are left as they are.
  void MakeOwned();
  // Removes trailing blanks from the top entry by shortening it.
  void Clip();
  // Keeps `length` bytes from `offset` of the top entry's text (both limited
  // to the text), without copying.
  void Narrow(int32_t offset, int32_t length);
  // Truncates the top entry to `length` bytes, or extends it with blanks to a
  // new owned text of that length. Negative lengths count as 0.
  void Resize(int32_t length);
  // Moves the entry `depth` places below the top to the top; those above it
  // move down one place. Out-of-range depths do nothing.
  void Rotate(int depth);
  // Pops the top entry and releases what it owns.
  void Discard();

  // ---- pops ----
  // Into a STRING of `size` bytes: copies min(length, size) and pads with
  // blanks; a fill entry fills all bytes with blanks (empty), 0xFF or 0x00.
  void PopToString(char* out, int32_t size);
  // Into a CSTRING of `size` bytes: copies at most size-1 bytes and a NUL; a
  // fill entry fills size-1 bytes with 0xFF (positive) or leaves only the NUL.
  void PopToCString(char* out, int32_t size);
  // Into a PSTRING of `size` bytes: a length byte and at most min(size-1, 255)
  // bytes of text; a positive fill fills them with 0xFF.
  void PopToPString(char* out, int32_t size);
  // Into a new owned block (from AllocateText): *text and *length receive it;
  // an empty entry (or a fill) gives null and 0. Returns false when memory
  // runs out (outputs null and 0, the entry is still popped).
  bool PopOwnedCopy(char** text, int32_t* length);
  // Into numbers by the text-to-number rules of runtime/value.h. A fill
  // entry gives 0.
  int32_t PopLong();
  double PopReal();
  // Into the decimal accumulator stack: the text is read by the
  // text-to-decimal rules and pushed; a positive fill pushes the largest
  // decimal, a negative fill the most negative one.
  void PopToDecimal(DecimalStack& accumulators);
  // Pops the top accumulator and pushes it as decimal text (inline when it
  // fits in 20 bytes).
  void PushDecimal(DecimalStack& accumulators);

  // ---- save and restore ----
  // Moves the whole stack into *state and leaves the stack empty.
  void SaveState(StringStackState* state);
  // Discards the current entries, then moves the state's entries back in
  // (the state is left empty).
  void RestoreState(StringStackState* state);
  // Heap-block form used around nested evaluation: Save returns the saved
  // contents (and empties the stack), or null when memory runs out, in which
  // case the stack is left as it was. Restore puts them back and frees the
  // block; null is ignored.
  StringStackState* Save();
  void Restore(StringStackState* saved);

 private:
  void ConvertToBytes(StackEntry* entry);
  StackEntry* PushSlot();
  void SetInline(StackEntry* entry, const char* text, int32_t length);
  void ReleaseEntry(StackEntry* entry);

  int count_ = 0;
  StackEntry entries_[kStringStackDepth];
};

// The process-wide string stack.
StringStack& TheStringStack();

// Ends the program through the fatal-error path with internal error 501 and
// the detail "String Stack Error": for an operation code on stack operands
// that the caller's dispatcher does not know (a fault in the program, never
// in its data).
[[noreturn]] void StringStackFault();

// Moves an entry's contents to another slot, rebasing an inline address.
void MoveStackEntry(StackEntry* destination, StackEntry* source);

}  // namespace sums
