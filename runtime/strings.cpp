/*
 * Implements the runtime's text functions over byte views, plus stack forms that take their
 * operands from a StringStack, run the plain function, then either narrow the top entry or discard
 * it and push a copy of the result. Comparison finds the first differing byte a word at a time and
 * treats missing characters as blanks. At that point it either subtracts collating weights or,
 * when digraphs exist, walks expanded weight sequences. InString picks a memchr scan, a Horspool
 * skip table or a plain offset scan. Two-operand stack forms copy the top text into a std::string
 * before Discard, because discarding can release the storage a view points into.
 */
#include "runtime/strings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "runtime/charset.h"
#include "runtime/ole.h"
#include "runtime/string_stack.h"

namespace sums::strings {

namespace {

using charset::Weight;

// -1 stands for the text's own length and every other negative length for 0, so ResolveLength(-1,
// 7) is 7 and ResolveLength(-5, 7) is 0.
size_t ResolveLength(int32_t length, size_t own) {
  if (length == -1) return own;
  return length < 0 ? 0 : static_cast<size_t>(length);
}

// Only the space character counts as a blank here; tabs are kept.
std::string_view SkipLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// Index of the first byte at which a and b differ, within their common
// length; the common length when there is none. Compares eight bytes at a
// time, since most keys share long prefixes or are equal.
size_t FirstDifference(const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      // On little-endian words the lowest set bit of x ^ y falls in the first differing byte. A
      // difference at byte 2 sets bits 16 to 23, so countr_zero / 8 gives 2.
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
      // Other byte orders leave the word loop here and find the byte in the loop below, which
      // starts at this word.
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Yields the weights of a text from a position on, with digraph characters
// expanded to their two characters and blanks after the end.
class ExpandedWeights {
 public:
  ExpandedWeights(std::string_view text, size_t from) : text_(text), pos_(from) {}
  bool Exhausted() const { return pos_ >= text_.size() && !pending_; }
  // Past the end of the text the blank weight is returned, so the shorter side behaves as if
  // padded with blanks.
  uint8_t Next() {
    if (pending_) {
      pending_ = false;
      return Weight(second_);
    }
    if (pos_ >= text_.size()) return Weight(' ');
    auto c = static_cast<uint8_t>(text_[pos_++]);
    uint8_t first;
    if (charset::Digraph(c, &first, &second_)) {
      pending_ = true;
      return Weight(first);
    }
    return Weight(c);
  }

 private:
  std::string_view text_;
  size_t pos_;
  bool pending_ = false;
  uint8_t second_ = 0;
};

// The loop runs until both sides are exhausted. Starting both at `from` keeps them aligned,
// because the bytes before it are identical and expand identically.
int CompareExpanded(std::string_view a, std::string_view b, size_t from) {
  ExpandedWeights x(a, from), y(b, from);
  while (!x.Exhausted() || !y.Exhausted()) {
    int d = static_cast<int>(x.Next()) - static_cast<int>(y.Next());
    if (d != 0) return d;
  }
  return 0;
}

// Horspool search with a one-byte skip table built from the last (up to 255)
// characters of the search text. Returns the offset of the first match at or
// after `from`, or npos.
size_t SkipTableSearch(std::string_view search, std::string_view text, size_t from) {
  const size_t m = search.size();
  // k is capped at 255 because shifts are stored in bytes. A character that occurs only before the
  // last k positions gets the default shift k, which is no more than its distance from the end.
  const size_t k = std::min<size_t>(m, 255);
  std::array<uint8_t, 256> shift;
  shift.fill(static_cast<uint8_t>(k));
  // For "abcde" the shifts are a=4, b=3, c=2, d=1 and 5 for every other byte, including 'e'. The
  // search must be at least one byte long.
  for (size_t i = m - k; i + 1 < m; ++i)
    shift[static_cast<uint8_t>(search[i])] = static_cast<uint8_t>(m - 1 - i);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* s = reinterpret_cast<const unsigned char*>(search.data());
  const unsigned char last = s[m - 1];
  for (size_t pos = from; pos + m <= text.size();) {
    unsigned char c = t[pos + m - 1];
    // The last byte is checked first as a cheap filter, so memcmp only covers the first m-1 bytes.
    if (c == last && std::memcmp(t + pos, s, m - 1) == 0) return pos;
    pos += shift[c];
  }
  return std::string_view::npos;
}

}  // namespace

// ---- Plain functions --------------------------------------------------------

std::string_view Clip(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Arithmetic is done in int64_t so that n + start and start - 1 cannot overflow. For "abcdef" with
// start -2, the offset is 6 - 2 = 4, giving "ef". A start past the end clamps to n and gives an
// empty view.
std::string_view Sub(std::string_view text, int32_t start, int32_t length) {
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t offset;
  if (start < 0)
    offset = std::max<int64_t>(n + start, 0);
  else if (start == 0)
    offset = 0;
  else
    offset = std::min<int64_t>(static_cast<int64_t>(start) - 1, n);
  int64_t rest = n - offset;
  // Any negative length, not only -1, takes the rest of the text.
  int64_t count = length < 0 ? rest : std::min<int64_t>(length, rest);
  return text.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
}

// With the default length the original length is kept: Left("  ab") is "ab  ".
std::string Left(std::string_view text, int32_t length) {
  size_t len = ResolveLength(length, text.size());
  std::string_view rest = SkipLeadingBlanks(text);
  std::string out(rest.substr(0, std::min(len, rest.size())));
  out.resize(len, ' ');
  return out;
}

std::string Right(std::string_view text, int32_t length) {
  size_t len = ResolveLength(length, text.size());
  std::string_view rest = Clip(text);
  // Right("abcd", 2) keeps "cd", and Right("ab  ") is "  ab".
  if (rest.size() >= len) return std::string(rest.substr(rest.size() - len));
  std::string out(len - rest.size(), ' ');
  out.append(rest);
  return out;
}

std::string Center(std::string_view text, int32_t length) {
  size_t len = ResolveLength(length, text.size());
  std::string_view rest = SkipLeadingBlanks(Clip(text));
  if (len > rest.size()) {
    size_t surplus = len - rest.size();
    // For "ab" in 5 the surplus is 3, so 2 blanks go before the text and 1 after it.
    size_t before = (surplus + 1) / 2;
    std::string out(before, ' ');
    out.append(rest);
    out.resize(len, ' ');
    return out;
  }
  size_t excess = rest.size() - len;
  // For "abcde" in 2 the excess is 3, so the view starts at (3+1)/2 = 2 and gives "cd".
  return std::string(rest.substr((excess + 1) / 2, len));
}

std::string All(std::string_view text, int32_t length) {
  size_t len = ResolveLength(length, text.size());
  if (text.empty() || len == 0) return {};
  if (text.size() == 1) return std::string(len, text[0]);
  std::string out;
  out.reserve(len);
  while (out.size() + text.size() <= len) out.append(text);
  out.append(text.substr(0, len - out.size()));
  return out;
}

// Searching "cd" in "abcdef" with step 2 and start 1 examines offsets 0 and 2. The match at 2
// gives 2/2+1 = 2.
int32_t InStringPlainScan(std::string_view search, std::string_view text, int32_t step, int32_t start) {
  const int64_t m = static_cast<int64_t>(search.size());
  const int64_t n = static_cast<int64_t>(text.size());
  if (m == 0 || start <= 0 || m > n) return 0;
  int64_t stride = step == 0 ? m : step;
  int64_t slot = stride < 0 ? -stride : stride;
  // The window must fit at the first offset too. On a backward scan, a start whose window runs
  // past the end gives 0 at once.
  for (int64_t offset = static_cast<int64_t>(start) - 1; offset >= 0 && offset + m <= n; offset += stride) {
    if (std::memcmp(text.data() + offset, search.data(), static_cast<size_t>(m)) == 0)
      return static_cast<int32_t>(offset / slot + 1);
  }
  return 0;
}

int32_t InString(std::string_view search, std::string_view text, int32_t step, int32_t start) {
  // Only step 1 uses the fast paths. The other cases, and the early-zero conditions, go to the
  // plain scan, which applies the same rules.
  if (step != 1 || search.empty() || start <= 0 || search.size() > text.size())
    return InStringPlainScan(search, text, step, start);
  size_t from = static_cast<size_t>(start) - 1;
  // The plain scan would not enter its loop here either, so the result is the same 0.
  if (from + search.size() > text.size()) return 0;
  if (search.size() == 1) {
    const void* hit = std::memchr(text.data() + from, search[0], text.size() - from);
    // memchr returns the first match at or after `from`, so the distance plus 1 is the 1-based
    // position.
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - text.data() + 1) : 0;
  }
  // Searches of up to 4 bytes, or texts of up to 256 bytes, use the plain scan.
  if (search.size() > 4 && text.size() > 256) {
    size_t pos = SkipTableSearch(search, text, from);
    return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos + 1);
  }
  return InStringPlainScan(search, text, step, start);
}

void UpperInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(charset::ToUpper(static_cast<uint8_t>(text[i])));
}

void LowerInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(charset::ToLower(static_cast<uint8_t>(text[i])));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  UpperInPlace(out.data(), out.size());
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  LowerInPlace(out.data(), out.size());
  return out;
}

bool Numeric(std::string_view text) {
  // Trailing blanks are removed first, so "12  " is numeric. Leading white space may include tab
  // through carriage return.
  text = Clip(text);
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < text.size() && is_space(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Digits may come before or after the point: ".5" and "5." count, but "." and "+" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // An exponent counts only with digits; otherwise the parse ends before
    // the 'e' and the text is not used up.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t exponent_digits = 0;
    while (j < text.size() && is_digit(text[j])) ++j, ++exponent_digits;
    // For "1e" the exponent has no digits, so i stays at 'e' and the text is not numeric.
    if (exponent_digits > 0) i = j;
  }
  return i == text.size();
}

bool IsTrue(std::string_view text) {
  return !Clip(text).empty();
}

std::string Concat(std::string_view left, std::string_view right) {
  std::string out;
  out.reserve(left.size() + right.size());
  out.append(left);
  out.append(right);
  return out;
}

int Compare(std::string_view left, std::string_view right) {
  const auto* a = reinterpret_cast<const unsigned char*>(left.data());
  const auto* b = reinterpret_cast<const unsigned char*>(right.data());
  const size_t common = std::min(left.size(), right.size());
  // "ab" against "ab  " stops at the common length 2, with blanks only after it, so the result is
  // 0. "ab" against "abc" compares the weight of a blank with that of 'c'.
  size_t i = FirstDifference(a, b, common);
  if (i == common) {
    // One text is a prefix of the other: the rest of the longer one meets
    // blanks.
    std::string_view longer = left.size() > right.size() ? left : right;
    while (i < longer.size() && longer[i] == ' ') ++i;
    if (i >= longer.size()) return 0;
  }
  if (charset::HasDigraphs()) return CompareExpanded(left, right, i);
  uint8_t x = i < left.size() ? a[i] : ' ';
  uint8_t y = i < right.size() ? b[i] : ' ';
  return static_cast<int>(Weight(x)) - static_cast<int>(Weight(y));
}

// ---- String-stack forms -------------------------------------------------------

namespace {

// TopText converts a non-byte entry first. Fill entries have no address, and an empty stack yields
// nothing, so both act as the empty text here.
std::string_view TopView(StringStack& stack) {
  int32_t length = 0;
  const char* text = stack.TopText(&length);
  if (text == nullptr || length <= 0) return {};
  return std::string_view(text, static_cast<size_t>(length));
}

// Replaces the top entry with new text.
void ReplaceTop(StringStack& stack, const std::string& text) {
  // Discarding first frees a slot, so the push is not ignored on a full stack. The caller's
  // std::string outlives the entry it came from.
  stack.Discard();
  stack.PushCopy(text.data(), static_cast<int32_t>(text.size()));
}

bool IsWideOrVariant(StackEntry* entry) {
  return entry != nullptr && (entry->kind == kStackWide || entry->kind == kStackWideOwned ||
                              entry->kind == kStackVariant || entry->kind == kStackVariantOwned);
}

// The entry's text as UTF-16 (byte text through the Windows-1252 mapping).
std::u16string WideOf(StringStack& stack, int depth) {
  StackEntry* entry = stack.Peek(depth);
  if (entry == nullptr) return {};
  if (entry->kind == kStackWide || entry->kind == kStackWideOwned) {
    auto* w = static_cast<const ole::WideChar*>(entry->data);
    return std::u16string(w ? w : u"", ole::WideLength(w));
  }
  if (entry->kind == kStackVariant || entry->kind == kStackVariantOwned) {
    const ole::Variant* v = entry->kind == kStackVariant
                                ? static_cast<const ole::Variant*>(entry->data)
                                : std::launder(reinterpret_cast<const ole::Variant*>(entry->inline_buffer));
    ole::WideString w = nullptr;
    if (v == nullptr || !ole::VariantToWide(*v, &w)) return {};
    std::u16string out(w ? w : u"", ole::WideLength(w));
    // The temporary wide string from the conversion is released once copied.
    ole::WideFree(w);
    return out;
  }
  // Any other entry is first turned into byte text in place. A fill entry then has no address and
  // gives an empty result.
  stack.EnsureBytes(depth);
  entry = stack.Peek(depth);
  std::u16string out;
  if (entry->data != nullptr)
    for (int32_t i = 0; i < entry->length; ++i)
      out.push_back(ole::ByteToWide(static_cast<unsigned char>(entry->text()[i])));
  return out;
}

}  // namespace

void ClipTop(StringStack& stack) {
  stack.Clip();
}

// The length is that of the byte form after any conversion, so a fill entry counts as 0.
int32_t LenTop(StringStack& stack) {
  int32_t length = static_cast<int32_t>(TopView(stack).size());
  stack.Discard();
  return length;
}

void SubTop(StringStack& stack, int32_t start, int32_t length) {
  std::string_view text = TopView(stack);
  std::string_view part = Sub(text, start, length);
  // Narrow takes the part's offset inside the top text, so nothing is copied: "abcdef" with start
  // 2 and length 3 becomes Narrow(1, 3).
  stack.Narrow(static_cast<int32_t>(part.data() - text.data()), static_cast<int32_t>(part.size()));
}

void LeftTop(StringStack& stack, int32_t length) {
  // The new text is complete in a std::string before ReplaceTop discards the entry the view points
  // into.
  ReplaceTop(stack, Left(TopView(stack), length));
}
void RightTop(StringStack& stack, int32_t length) {
  ReplaceTop(stack, Right(TopView(stack), length));
}
void CenterTop(StringStack& stack, int32_t length) {
  ReplaceTop(stack, Center(TopView(stack), length));
}
void AllTop(StringStack& stack, int32_t length) {
  ReplaceTop(stack, All(TopView(stack), length));
}
void UpperTop(StringStack& stack) {
  ReplaceTop(stack, Upper(TopView(stack)));
}
void LowerTop(StringStack& stack) {
  ReplaceTop(stack, Lower(TopView(stack)));
}

int32_t InStringTop(StringStack& stack, int32_t step, int32_t start) {
  // The text on top is copied because Discard may free it. The search text below is then used as a
  // view and discarded only after the search.
  std::string text(TopView(stack));
  stack.Discard();
  int32_t result = InString(TopView(stack), text, step, start);
  stack.Discard();
  return result;
}

bool NumericTop(StringStack& stack) {
  bool result = Numeric(TopView(stack));
  stack.Discard();
  return result;
}

bool IsTrueTop(StringStack& stack) {
  StackEntry* entry = stack.Peek(0);
  if (entry != nullptr && (entry->kind == kStackWide || entry->kind == kStackWideOwned) &&
      entry->data == nullptr) {
    stack.Discard();  // an absent wide string
    return false;
  }
  // A fill entry of either sign gives an empty view and therefore false.
  bool result = IsTrue(TopView(stack));
  stack.Discard();
  return result;
}

void ConcatTop(StringStack& stack) {
  if (IsWideOrVariant(stack.Peek(0)) || IsWideOrVariant(stack.Peek(1))) {
    // Both operands become UTF-16 before anything is discarded; byte operands go through the
    // Windows-1252 mapping.
    std::u16string right = WideOf(stack, 0);
    std::u16string left = WideOf(stack, 1);
    stack.Discard();
    stack.Discard();
    left += right;
    ole::WideString joined = ole::WideAlloc(left.data(), static_cast<uint32_t>(left.size()));
    stack.PushWideOwned(joined);
    return;
  }
  // The right text is copied before its entry is discarded. The left one is read through a view
  // until ReplaceTop.
  std::string right(TopView(stack));
  stack.Discard();
  std::string joined = Concat(TopView(stack), right);
  ReplaceTop(stack, joined);
}

int CompareTop(StringStack& stack) {
  // The result is positive when the lower entry (left) sorts after the top entry (right).
  std::string right(TopView(stack));
  stack.Discard();
  int result = Compare(TopView(stack), right);
  stack.Discard();
  return result;
}

}  // namespace sums::strings
