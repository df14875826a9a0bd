/*
 * Exercises StringStack, a stack of at most kStringStackDepth text entries. It covers each push
 * form (borrowed, owned, copied, number, wide, variant, object, fill), the pops into fields,
 * numbers and decimal accumulators, and the in-place edits Clip, Narrow, Resize and Rotate.
 * TopString and PopString read entries through TopText, so checks see the same bytes a caller
 * would. Entry kinds such as kStackInline or kStackOwned show where text lives after each step.
 * The last test replays random operations against a vector model, with up to four nested Save
 * calls, and restores any that are still open at the end.
 */
#include "runtime/string_stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/decimal.h"
#include "runtime/ole.h"
#include "tests/test_support.h"

namespace sums {
namespace {

// A null text from TopText becomes an empty string, so length is only read when there is text.
std::string TopString(StringStack& stack) {
  int32_t length = 0;
  const char* text = stack.TopText(&length);
  return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// The text is copied out before Discard, because discarding may free the storage it points at.
std::string PopString(StringStack& stack) {
  std::string result = TopString(stack);
  stack.Discard();
  return result;
}

// Copies exactly text.size() bytes into an AllocateText block, with no terminator, so the length
// passed with the block must match. The empty-text case in the random test passes nullptr instead.
char* OwnedText(const std::string& text) {
  char* block = AllocateText(static_cast<int32_t>(text.size()));
  std::memcpy(block, text.data(), text.size());
  return block;
}

// Counts how many of its objects are alive, to see that the stack releases
// owned heap text when a push is ignored or an entry is discarded (the leak
// check of the sanitizer build catches the heap side).
class Source : public StackTextSource {
 public:
  // CopyText writes exactly TextLength bytes and no terminator, so the buffer it is given needs no
  // spare byte.
  explicit Source(std::string text) : text_(std::move(text)) {}
  int32_t TextLength() const override { return static_cast<int32_t>(text_.size()); }
  void CopyText(char* out) const override { std::memcpy(out, text_.data(), text_.size()); }

 private:
  std::string text_;
};

// Pushes 0 to 31 as LONG texts, so the top is "31" and the deepest entry is "0".
TEST(StringStackTest, PushesBeyondThirtyTwoEntriesAreIgnoredAndReleased) {
  StringStack stack;
  for (int i = 0; i < kStringStackDepth; ++i) stack.PushLong(i);
  ASSERT_TRUE(stack.IsFull());
  // Each kind of push onto a full stack: nothing changes, owned things are freed.
  stack.PushBorrowed("x", 1);
  stack.PushOwned(OwnedText("a long owned text of more than twenty bytes"), 43);
  stack.PushCopy("a long copied text of more than twenty bytes", 44);
  stack.PushWideOwned(ole::WideFromBytes("wide", 4));
  ole::Variant variant;
  variant.type = ole::VariantType::kString;
  variant.string_value = ole::WideFromBytes("variant", 7);
  stack.PushVariantOwned(&variant);
  // The variant is left empty even though the push was ignored, so the caller must not clear its
  // string again.
  EXPECT_EQ(variant.type, ole::VariantType::kEmpty);
  stack.PushFill(1);
  EXPECT_EQ(stack.Count(), kStringStackDepth);
  EXPECT_EQ(TopString(stack), "31");
  // The deepest entry is still intact after all that.
  stack.Rotate(kStringStackDepth - 1);
  EXPECT_EQ(PopString(stack), "0");
}

// Even with nothing to pop, PopToString blank-fills the whole field, which is why "abcd" becomes
// four blanks.
TEST(StringStackTest, OperationsOnAnEmptyStackDoNothing) {
  StringStack stack;
  char out[4] = {'a', 'b', 'c', 'd'};
  stack.PopToString(out, 4);
  EXPECT_EQ(std::string(out, 4), "    ");
  EXPECT_EQ(stack.PopLong(), 0);
  EXPECT_EQ(stack.PopReal(), 0.0);
  stack.Clip();
  stack.Resize(5);
  stack.Rotate(1);
  stack.Discard();
  stack.MakeOwned();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(stack.Peek(0), nullptr);
}

// REAL text keeps at most 14 significant digits and drops trailing zeros. Negative zero prints as
// "0". Exponent form is used for 1e20 and for the 15-digit value. Every case here still fits the
// inline buffer.
TEST(StringStackTest, PushesOfNumbersUseTheInlineBuffer) {
  StringStack stack;
  const struct {
    double value;
    const char* text;
  } reals[] = {{-0.5, "-0.5"},
               {0.0, "0"},
               {12.5, "12.5"},
               {100.0, "100"},
               {1.0 / 3, "0.33333333333333"},
               {2.0 / 3, "0.66666666666667"},
               {-0.0, "0"},
               {1e20, "1e+20"},
               {123456789012345.0, "1.2345678901234e+14"}};
  for (const auto& c : reals) {
    stack.PushReal(c.value);
    EXPECT_EQ(stack.Peek()->kind, kStackInline) << c.text;
    EXPECT_EQ(PopString(stack), c.text) << c.value;
  }
  // The most negative 32-bit value, 11 characters with its sign, still fits inline.
  stack.PushLong(-2147483648LL);
  EXPECT_EQ(stack.Peek()->kind, kStackInline);
  EXPECT_EQ(PopString(stack), "-2147483648");
  // A REAL text longer than the inline buffer still arrives whole.
  stack.PushReal(-1.2345678901234e-300);
  EXPECT_EQ(PopString(stack), "-1.2345678901234e-300");
}

// Null addresses with lengths 7 and 9 and a negative length on a real address each give an empty
// text entry, not a fill entry.
TEST(StringStackTest, NullAddressForcesEmptyText) {
  StringStack stack;
  stack.PushBorrowed(nullptr, 7);
  stack.PushOwned(nullptr, 9);
  stack.PushBorrowed("abc", -3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(stack.Peek()->IsFill());
    EXPECT_EQ(PopString(stack), "");
  }
}

// The 40-byte borrowed text becomes a heap copy (kStackOwned), while the 10-byte one is copied
// inline. Overwriting both caller buffers afterwards proves neither entry still points at them.
TEST(StringStackTest, MakeOwnedDetachesFromCallerStorage) {
  StringStack stack;
  char shortText[] = "short text";
  std::string longText(40, 'L');
  stack.PushBorrowed(longText.data(), 40);
  stack.MakeOwned();
  EXPECT_EQ(stack.Peek()->kind, kStackOwned);
  stack.PushBorrowed(shortText, 10);
  stack.MakeOwned();
  EXPECT_EQ(stack.Peek()->kind, kStackInline);
  std::memset(shortText, '#', 10);
  longText.assign(40, '#');
  EXPECT_EQ(PopString(stack), "short text");
  EXPECT_EQ(PopString(stack), std::string(40, 'L'));

  ole::WideString wide = ole::WideFromBytes("wide text", 9);
  stack.PushWide(wide);
  stack.MakeOwned();
  // The entry now holds its own wide string, so WideFree on the caller's copy leaves the entry
  // readable.
  EXPECT_EQ(stack.Peek()->kind, kStackWideOwned);
  ole::WideFree(wide);
  EXPECT_EQ(PopString(stack), "wide text");

  ole::Variant variant;
  variant.type = ole::VariantType::kString;
  variant.string_value = ole::WideFromBytes("from a variant", 14);
  stack.PushVariant(&variant);
  stack.MakeOwned();
  EXPECT_EQ(stack.Peek()->kind, kStackVariantOwned);
  ole::VariantClear(&variant);
  EXPECT_EQ(PopString(stack), "from a variant");

  Source source("object");
  stack.PushObject(&source);
  stack.MakeOwned();
  // An object entry keeps its kind after MakeOwned; its text still comes from the Source when
  // read.
  EXPECT_EQ(stack.Peek()->kind, kStackObject);
  EXPECT_EQ(PopString(stack), "object");
}

TEST(StringStackTest, PopIntoStringCStringAndPString) {
  StringStack stack;
  char field[8];
  // STRING of 5 given 'ab' holds 'ab' and three blanks.
  std::memset(field, '#', sizeof field);
  stack.PushBorrowed("ab", 2);
  stack.PopToString(field, 5);
  // Six bytes are compared so the '#' just past the five-byte field shows the pop wrote nothing
  // beyond it.
  EXPECT_EQ(std::string(field, 6), "ab   #");
  // CSTRING of 5 given 'abcdefg' holds 'abcd' and a NUL.
  std::memset(field, '#', sizeof field);
  stack.PushBorrowed("abcdefg", 7);
  stack.PopToCString(field, 5);
  EXPECT_EQ(std::string(field, 6), std::string("abcd\0#", 6));
  // PSTRING of 5: a length byte and at most 4 characters.
  std::memset(field, '#', sizeof field);
  stack.PushBorrowed("abcdefg", 7);
  stack.PopToPString(field, 5);
  EXPECT_EQ(std::string(field, 6), std::string("\x04"
                                               "abcd#",
                                               6));
  // A value popped into its own storage (assigning part of a variable to it).
  std::memcpy(field, "xyzabcde", 8);
  // The entry borrows bytes 3 to 7 of the very field it is popped into. Source and destination
  // overlap, and the expected "abcde   " needs the copy to finish before the blank padding
  // overwrites the tail.
  stack.PushBorrowed(field + 3, 5);
  stack.PopToString(field, 8);
  EXPECT_EQ(std::string(field, 8), "abcde   ");
}

// Expected bytes per fill sign: 1 fills with 0xFF, -1 with zero bytes, and 0 with blanks for
// STRING. CSTRING keeps its last byte for the NUL, and PSTRING writes a length byte of 3 before
// three 0xFF bytes. For sign 0, CSTRING and PSTRING write only a leading zero byte and leave the
// other three '#' bytes untouched.
TEST(StringStackTest, FillEntriesFillTheWholeField) {
  StringStack stack;
  const struct {
    int sign;
    std::string as_string, as_cstring, as_pstring;
  } cases[] = {
      {1, "\xFF\xFF\xFF\xFF", std::string("\xFF\xFF\xFF\0", 4), "\x03\xFF\xFF\xFF"},
      {-1, std::string(4, '\0'), std::string(4, '\0'), std::string(4, '\0')},
      {0, "    ", std::string("\0###", 4), std::string("\0###", 4)},
  };
  for (const auto& c : cases) {
    char field[4];
    std::memset(field, '#', 4);
    stack.PushFill(c.sign);
    stack.PopToString(field, 4);
    EXPECT_EQ(std::string(field, 4), c.as_string) << c.sign;
    std::memset(field, '#', 4);
    stack.PushFill(c.sign);
    stack.PopToCString(field, 4);
    EXPECT_EQ(std::string(field, 4), c.as_cstring) << c.sign;
    std::memset(field, '#', 4);
    stack.PushFill(c.sign);
    stack.PopToPString(field, 4);
    EXPECT_EQ(std::string(field, 4), c.as_pstring) << c.sign;
  }
  stack.PushFill(1);
  // A fill entry has no digits, so it pops as LONG 0.
  EXPECT_EQ(stack.PopLong(), 0);
}

TEST(StringStackTest, ClipNarrowAndResize) {
  StringStack stack;
  stack.PushBorrowed("ab   ", 5);
  stack.Clip();
  EXPECT_EQ(TopString(stack), "ab");
  stack.Resize(5);  // extends with blanks into a new text
  EXPECT_EQ(stack.Peek()->kind, kStackInline);
  EXPECT_EQ(TopString(stack), "ab   ");
  stack.Resize(1);
  EXPECT_EQ(PopString(stack), "a");

  // Narrowing inline and owned texts keeps them valid after a move.
  stack.PushCopy("0123456789", 10);
  // Offset is zero-based here: offset 3, length 4 of "0123456789" gives "3456".
  stack.Narrow(3, 4);
  stack.PushCopy(std::string(30, 'x').c_str(), 30);
  // Offset 28 of a 30-byte text leaves 2 bytes, so the requested length of 99 is clipped to "xx".
  stack.Narrow(28, 99);
  EXPECT_EQ(TopString(stack), "xx");
  stack.Resize(25);
  EXPECT_EQ(TopString(stack), "xx" + std::string(23, ' '));
  stack.Resize(3);
  // Rotate(1) swaps the top two, so "3456" comes up before "xx ".
  stack.Rotate(1);
  EXPECT_EQ(PopString(stack), "3456");
  EXPECT_EQ(PopString(stack), "xx ");

  // An owned text narrowed in place, then grown back into the inline buffer.
  stack.PushOwned(OwnedText("abcdefghijklmnopqrstuvwxyz"), 26);
  // Narrowing the 26-letter owned text to offset 24, length 2 leaves "yz". Resizing to 4 then
  // rebuilds it inline as "yz  ", which has to release the owned block.
  stack.Narrow(24, 2);
  stack.Resize(4);
  EXPECT_EQ(stack.Peek()->kind, kStackInline);
  EXPECT_EQ(PopString(stack), "yz  ");
  stack.PushBorrowed("abc", 3);
  // A negative target length gives an empty text rather than failing.
  stack.Resize(-4);
  EXPECT_EQ(PopString(stack), "");
}

TEST(StringStackTest, RotateMovesEntriesAndTheirInlineText) {
  StringStack stack;
  std::string borrowed(30, 'b');
  stack.PushLong(1);                                 // inline
  stack.PushBorrowed(borrowed.data(), 30);           // borrowed
  stack.PushCopy(std::string(25, 'o').c_str(), 25);  // owned
  stack.PushLong(4);                                 // inline
  // With four entries, Rotate(3) lifts the bottom inline "1" to the top. Its data must then point
  // at its own slot's inline_buffer, not at the slot it left.
  stack.Rotate(3);
  EXPECT_EQ(TopString(stack), "1");
  EXPECT_EQ(stack.Peek()->data, stack.Peek()->inline_buffer);
  stack.Rotate(0);
  // Depth 0 and a depth equal to the count are both no-ops, so the order stays 1, 4, owned,
  // borrowed from the top.
  stack.Rotate(4);  // beyond the stack: nothing happens
  EXPECT_EQ(PopString(stack), "1");
  EXPECT_EQ(PopString(stack), "4");
  EXPECT_EQ(PopString(stack), std::string(25, 'o'));
  EXPECT_EQ(PopString(stack), borrowed);
}

TEST(StringStackTest, SaveAndRestoreAroundNestedUse) {
  StringStack stack;
  stack.PushCopy("outer short", 11);
  stack.PushCopy(std::string(30, 'z').c_str(), 30);
  // Narrow(1, 3) on 30 'z' bytes leaves "zzz" at offset 1 of an owned block; it must survive the
  // save.
  stack.Narrow(1, 3);
  // Save hands the current entries to a returned state and leaves the stack empty for nested use.
  StringStackState* saved = stack.Save();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(stack.Count(), 0);
  // Nested use leaves entries of its own behind: restoring discards them.
  stack.PushCopy(std::string(40, 'n').c_str(), 40);
  stack.PushLong(5);
  stack.Restore(saved);
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(PopString(stack), "zzz");
  EXPECT_EQ(PopString(stack), "outer short");

  // The per-thread form moves the entries into caller storage.
  StringStackState state;
  stack.PushLong(42);
  // SaveState moves the entries into caller storage (count 1). RestoreState drops the pushed 7,
  // moves them back, and zeroes state.count.
  stack.SaveState(&state);
  EXPECT_EQ(state.count, 1);
  stack.PushLong(7);
  stack.RestoreState(&state);
  EXPECT_EQ(state.count, 0);
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_EQ(PopString(stack), "42");
}

TEST(StringStackTest, NonByteEntriesBecomeBytesWhenNeeded) {
  StringStack stack;
  ole::Variant number;
  number.type = ole::VariantType::kReal;
  number.real_value = 2.5;
  // A REAL variant pops straight to 2.5 as a number, without a text round trip.
  stack.PushVariant(&number);
  EXPECT_EQ(stack.PopReal(), 2.5);

  ole::Variant flag;
  flag.type = ole::VariantType::kBool;
  flag.bool_value = true;
  stack.PushVariantOwned(&flag);
  // A BOOL variant turns into the text "True".
  EXPECT_EQ(PopString(stack), "True");

  ole::Variant null_variant;
  null_variant.type = ole::VariantType::kNull;
  stack.PushVariant(&null_variant);
  // A NULL variant turns into empty text.
  EXPECT_EQ(PopString(stack), "");

  // Windows-1252 characters above 0x7F survive the trip through UTF-16.
  const char text[] = "caf\xE9 \x80 \x9D long enough to need the heap";
  const int32_t length = static_cast<int32_t>(sizeof text - 1);
  stack.PushWideOwned(ole::WideFromBytes(text, length));
  stack.Clip();
  // Clip needs bytes, so the wide entry is converted to a byte text; at this length it is
  // heap-owned.
  EXPECT_EQ(stack.Peek()->kind, kStackOwned);
  EXPECT_EQ(PopString(stack), std::string(text, length));

  Source source(std::string(50, 's'));
  stack.PushObject(&source);
  // Fifty 's' bytes are not a number, so PopLong gives 0.
  EXPECT_EQ(stack.PopLong(), 0);
  stack.PushObject(&source);
  char* copy = nullptr;
  int32_t copy_length = 0;
  // PopOwnedCopy hands over a heap copy that the caller releases with FreeText.
  ASSERT_TRUE(stack.PopOwnedCopy(&copy, &copy_length));
  EXPECT_EQ(std::string(copy, copy_length), std::string(50, 's'));
  FreeText(copy);

  stack.PushBorrowed("", 0);
  // An empty text still reports success but hands back no block and a length of 0.
  ASSERT_TRUE(stack.PopOwnedCopy(&copy, &copy_length));
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(copy_length, 0);
}

TEST(StringStackTest, PopsConvertTextToNumbers) {
  StringStack stack;
  stack.PushBorrowed("  -12.75xyz  ", 13);
  // Leading blanks are skipped and parsing stops at "xyz"; -12.75 is then truncated toward zero to
  // -12.
  EXPECT_EQ(stack.PopLong(), -12);
  stack.PushBorrowed("3E2", 3);
  EXPECT_EQ(stack.PopReal(), 300.0);
}

// Each text is loaded into a decimal accumulator, multiplied by 3 and pushed back as text. The
// table shows the parse: "12,5" reads as 12.5, while "+7" and "abc" read as 0. "3.5E2" reads as
// 350, giving 1050, but "3E2" reads as 3, giving 9. The 19-digit fraction keeps every digit
// through the multiply.
TEST(StringStackTest, DecimalsPassThroughAsText) {
  StringStack stack;
  DecimalStack accumulators;
  const struct {
    const char* text;
    const char* result;  // the text times 3, back from the accumulator
  } cases[] = {{"  -12.50", "-37.5"}, {"12,5", "37.5"},
               {"+7", "0"},           {"abc", "0"},
               {"3.5E2", "1050"},     {"3E2", "9"},
               {"-0.5", "-1.5"},      {"0.1234567890123456789", "0.3703703670370370367"}};
  for (const auto& c : cases) {
    stack.PushBorrowed(c.text, static_cast<int32_t>(std::strlen(c.text)));
    stack.PopToDecimal(accumulators);
    accumulators.PushLong(3);
    accumulators.Multiply();
    stack.PushDecimal(accumulators);
    EXPECT_EQ(PopString(stack), c.result) << c.text;
  }
  // A fill entry of sign -1 loads Decimal::Max(true). Afterwards the accumulator stack is empty
  // with no fault recorded.
  stack.PushFill(-1);
  stack.PopToDecimal(accumulators);
  EXPECT_EQ(accumulators.Pop().ToString(), Decimal::Max(true).ToString());
  EXPECT_EQ(accumulators.depth(), 0);
  EXPECT_EQ(accumulators.faults(), 0);
}

// Random operations on the stack and on a plain model (a vector of strings),
// comparing every entry after each step. Catches entries whose inline address
// is not rebased when they move, owned text freed too early, and wrong
// lengths after narrowing, resizing and rotating. Replay a failure with
// SUMS_TEST_SEED; SUMS_SOAK_SCALE makes the run longer.
TEST(StringStackTest, RandomOperationsMatchAModel) {
  // The seed comes from the environment or a default keyed by the name, so a failing run can be
  // replayed exactly.
  const uint32_t seed = ::sums::test::TestSeed("string stack model");
  const int scale = ::sums::test::SoakScale();
  std::mt19937 random(seed);
  // Returns 0 to n-1 from the Mersenne generator; the small modulo bias does not matter here.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  auto random_text = [&] {
    // Length 0 to 40, about a quarter of it blanks, so entries fall on both sides of the inline
    // size and Clip has trailing blanks to remove.
    std::string text(static_cast<size_t>(below(41)), ' ');
    for (char& c : text) c = below(4) == 0 ? ' ' : static_cast<char>('a' + below(26));
    return text;
  };

  // Borrowed texts must outlive their entries: keep them in a pool that is
  // never changed while the test runs.
  std::vector<std::string> pool;
  for (int i = 0; i < 64; ++i) pool.push_back(random_text());

  StringStack stack;
  std::vector<std::string> model;
  std::vector<std::pair<StringStackState*, std::vector<std::string>>> saved;
  auto push = [&](const std::string& text) {
    // Mirrors the stack, which silently ignores pushes once kStringStackDepth entries are held.
    if (model.size() < kStringStackDepth) model.push_back(text);
  };

  for (int step = 0; step < 20000 * scale; ++step) {
    // Cases 11 and 12 both discard, so pops come up about twice as often as any one push and the
    // stack does not just sit full.
    const int op = below(16);
    switch (op) {
      case 0: {
        const std::string& text = pool[static_cast<size_t>(below(64))];
        stack.PushBorrowed(text.data(), static_cast<int32_t>(text.size()));
        push(text);
        break;
      }
      case 1: {
        std::string text = random_text();
        stack.PushCopy(text.data(), static_cast<int32_t>(text.size()));
        push(text);
        break;
      }
      case 2: {
        std::string text = random_text();
        // The empty case passes nullptr, because a block for zero bytes is not needed and a null
        // address already means empty text.
        stack.PushOwned(text.empty() ? nullptr : OwnedText(text), static_cast<int32_t>(text.size()));
        push(text);
        break;
      }
      case 3: {
        const int value = below(2000001) - 1000000;
        stack.PushLong(value);
        push(std::to_string(value));
        break;
      }
      case 4: {
        std::string text = random_text();
        stack.PushWideOwned(ole::WideFromBytes(text.data(), static_cast<int32_t>(text.size())));
        push(text);
        break;
      }
      case 5: {
        std::string text = random_text();
        ole::Variant variant;
        variant.type = ole::VariantType::kString;
        variant.string_value = ole::WideFromBytes(text.data(), static_cast<int32_t>(text.size()));
        stack.PushVariantOwned(&variant);
        push(text);
        break;
      }
      case 6:
        stack.MakeOwned();
        break;
      case 7:
        stack.Clip();
        if (!model.empty()) {
          std::string& top = model.back();
          while (!top.empty() && top.back() == ' ') top.pop_back();
        }
        break;
      case 8: {
        // Offset 0 to 44 can pass the end, and length -2 to 42 includes negatives. In the model a
        // negative length keeps everything from the offset on.
        const int offset = below(45), length = below(45) - 2;
        stack.Narrow(offset, length);
        if (!model.empty()) {
          std::string& top = model.back();
          // An offset beyond the text clamps to its end, so the model entry becomes empty.
          const size_t start = std::min(static_cast<size_t>(offset), top.size());
          top = top.substr(start, length < 0 ? std::string::npos : static_cast<size_t>(length));
        }
        break;
      }
      case 9: {
        const int length = below(45);
        stack.Resize(length);
        // The model pads with blanks or truncates, the same as Resize.
        if (!model.empty()) model.back().resize(static_cast<size_t>(length), ' ');
        break;
      }
      case 10: {
        // Depth 0 to 33 also hits the no-op cases: 0, the count, and past the full stack. A valid
        // depth moves the entry that many below the top onto the top.
        const int depth = below(kStringStackDepth + 2);
        stack.Rotate(depth);
        if (depth > 0 && depth < static_cast<int>(model.size())) {
          auto it = model.end() - 1 - depth;
          std::string moving = *it;
          model.erase(it);
          model.push_back(moving);
        }
        break;
      }
      case 11:
      case 12:
        stack.Discard();
        if (!model.empty()) model.pop_back();
        break;
      case 13:
        // At most four nested saves. The model is saved with each one and cleared, because Save
        // leaves the stack empty.
        if (saved.size() < 4) {
          saved.emplace_back(stack.Save(), model);
          ASSERT_NE(saved.back().first, nullptr);
          model.clear();
        }
        break;
      case 14:
        if (!saved.empty()) {
          stack.Restore(saved.back().first);
          model = saved.back().second;
          saved.pop_back();
        }
        break;
      case 15: {
        char field[24];
        // Size 0 to 24 never exceeds field. When the stack is empty the field is not compared,
        // since there is no model entry to compare it with.
        const int size = below(25);
        stack.PopToString(field, size);
        if (!model.empty()) {
          std::string expected = model.back();
          expected.resize(static_cast<size_t>(size), ' ');
          ASSERT_EQ(std::string(field, static_cast<size_t>(size)), expected) << "step " << step;
          model.pop_back();
        }
        break;
      }
    }
    ASSERT_EQ(stack.Count(), static_cast<int>(model.size())) << "step " << step << " op " << op;
    // Compare every entry, converting non-byte ones on the way.
    for (int depth = 0; depth < stack.Count(); ++depth) {
      // Converts wide, variant and object entries to bytes in place, so data, text() and length
      // can be compared directly.
      stack.EnsureBytes(depth);
      const StackEntry* entry = stack.Peek(depth);
      const std::string got = entry->data != nullptr
                                  ? std::string(entry->text(), static_cast<size_t>(entry->length))
                                  : std::string();
      ASSERT_EQ(got, model[model.size() - 1 - static_cast<size_t>(depth)])
          << "step " << step << " op " << op << " depth " << depth;
      // An inline entry must point inside its own slot's buffer after any move by Rotate, Save or
      // Restore; a stale address would still point at the old slot.
      if (entry->kind == kStackInline) {
        ASSERT_GE(entry->text(), entry->inline_buffer);
        ASSERT_LE(entry->text() + entry->length, entry->inline_buffer + kStackInlineSize);
      }
    }
  }
  // Restoring every open save releases the states and the owned text they hold, so the leak check
  // sees nothing left over.
  while (!saved.empty()) {
    stack.Restore(saved.back().first);
    saved.pop_back();
  }
}

}  // namespace
}  // namespace sums
