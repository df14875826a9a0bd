// Byte layout of pages, entries and the run-length compression.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "data/brv/format.h"

namespace sums::data::brv {
namespace {

// Builds a byte string from ints so that expected encodings can include values above 0x7F.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

Entry MakeEntry(std::string bytes, std::uint16_t key_len) {
  return Entry{std::move(bytes), key_len};
}

// Traced: a literal count of 1 and the byte 'X', then the repeat count 299 as a varint (0x12B
// gives 0xAB and then 0x02), then a closing literal count of 0.
TEST(BrvRuns, ThreeHundredEqualBytesEncodeAsFiveBytes) {
  std::string in(300, 'X');
  std::string out;
  ASSERT_TRUE(EncodeRuns(in, &out));
  EXPECT_EQ(out, Bytes({0x01, 'X', 0xAB, 0x02, 0x00}));
  std::string back;
  ASSERT_TRUE(DecodeRuns(out, 300, &back).ok());
  EXPECT_EQ(back, in);
}

// The layout is a literal count, the literals, then how many more copies of the last literal
// follow, repeated, with a final literal block at the end. For "xyaaaaz" that is 3 "xya", 3 more
// 'a', then 1 "z". When there is no run, EncodeRuns returns false and leaves the output empty.
TEST(BrvRuns, EncodingTable) {
  struct Case {
    std::string in;
    bool encoded;
    std::string out;
  } cases[] = {
      {"abc", false, ""},                                       // no run of four
      {"aaab", false, ""},                                      // three is not a run
      {"aaaa", true, Bytes({1, 'a', 3, 0})},                    // run at the start
      {"xyaaaaz", true, Bytes({3, 'x', 'y', 'a', 3, 1, 'z'})},  // literals around a run
      {"aaaabbbb", true, Bytes({1, 'a', 3, 1, 'b', 3, 0})},     // two runs back to back
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(EncodeRuns(c.in, &out), c.encoded) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    if (c.encoded) {
      std::string back;
      ASSERT_TRUE(DecodeRuns(out, static_cast<std::uint32_t>(c.in.size()), &back).ok()) << c.in;
      EXPECT_EQ(back, c.in);
    }
  }
}

TEST(BrvRuns, DecoderRejectsOverrunsAndTruncation) {
  // A repeat that would pass the expected size.
  std::string out;
  // Here 1 literal plus 127 repeats would give 128 bytes where 10 are expected.
  EXPECT_EQ(DecodeRuns(Bytes({1, 'a', 0x7F, 0}), 10, &out).check, kCheckRunOverrun);
  EXPECT_EQ(DecodeRuns(Bytes({11, 'a'}), 10, &out).check, kCheckRunOverrun);  // literal count too large
  EXPECT_EQ(DecodeRuns(Bytes({3, 'a'}), 3, &out).check, kCheckEntryLayout);   // literals missing
  EXPECT_EQ(DecodeRuns(Bytes({1, 'a'}), 3, &out).check, kCheckEntryLayout);   // repeat count missing
  // Every byte has its high bit set, so the varint never ends inside the input.
  EXPECT_EQ(DecodeRuns(Bytes({0x80, 0x80, 0x80, 0x80, 0x80}), 3, &out).check, kCheckEntryLayout);
}

// The encoding as described, one byte at a time: the encoder's word-wise
// skipping must give exactly this.
std::string ReferenceRuns(const std::string& in) {
  // Writes seven bits per byte, lowest first, and sets the high bit on every byte except the last.
  auto varint = [](std::string& o, std::size_t v) {
    for (; v >= 0x80; v >>= 7) o.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    o.push_back(static_cast<char>(v));
  };
  std::string out;
  // from marks where the pending literals start; i marks where the current run of equal bytes
  // starts.
  std::size_t from = 0, i = 0;
  bool any = false;
  while (i < in.size()) {
    std::size_t j = i + 1;
    while (j < in.size() && in[j] == in[i]) ++j;
    // The literal block takes in the run's first byte, so the repeat count is the run length minus
    // one, and the next literals start after the run.
    if (j - i >= 4) {
      any = true;
      varint(out, i + 1 - from);
      out.append(in, from, i + 1 - from);
      varint(out, j - i - 1);
      from = j;
    }
    i = j;
  }
  // Returns empty when there is no run of four, matching EncodeRuns returning false with empty
  // output.
  if (!any) return "";
  // The closing literal block is always written, even with a count of 0, as in the "aaaa" case.
  varint(out, in.size() - from);
  out.append(in, from);
  return out;
}

TEST(BrvRuns, RandomRoundTrip) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string in;
    int n = rng() % 600;
    // Half the inputs are short runs of few letters, half mostly distinct
    // bytes with a run now and then.
    bool sparse = round % 2;
    while (static_cast<int>(in.size()) < n) {
      // Sparse inputs are mostly single random bytes, with a run of 3 to 8 about once in 40
      // appends.
      if (sparse)
        in.append(rng() % 40 == 0 ? 3 + rng() % 6 : 1, static_cast<char>(rng()));
      else
        in.append(1 + rng() % 9, static_cast<char>('a' + rng() % 3));
    }
    std::string enc, dec;
    bool encoded = EncodeRuns(in, &enc);
    // Compared whether or not the input encoded, so that both refusals and encodings must agree
    // with the reference.
    ASSERT_EQ(encoded ? enc : std::string(), ReferenceRuns(in)) << "round " << round;
    if (!encoded) continue;
    ASSERT_TRUE(DecodeRuns(enc, static_cast<std::uint32_t>(in.size()), &dec).ok());
    ASSERT_EQ(dec, in);
  }
}

TEST(BrvCrc, KnownValues) {
  // The standard check value, and lengths around the eight-byte steps.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  std::string text(37, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 1);
  // Lengths 0 to 37 cover whole eight-byte steps and every leftover tail. The bit-at-a-time
  // reference starts from all ones and inverts at the end.
  for (std::size_t len = 0; len <= text.size(); ++len) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < len; ++i) {
      c ^= static_cast<unsigned char>(text[i]);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    EXPECT_EQ(Crc32(text.data(), len), c ^ 0xFFFFFFFFu) << len;
  }
}

TEST(BrvEntries, SharedPrefixPacking) {
  // Two six-byte entries with equal key lengths sharing three bytes: the
  // second is the flag byte 3 and its last three bytes.
  std::vector<Entry> es = {MakeEntry("abcdef", 4), MakeEntry("abcxyz", 4)};
  std::string packed = PackEntries(es);
  // 0xC0 carries the two high flag bits that announce new lengths, with a shared count of 0. Entry
  // length 6 and key length 4 follow as two-byte little-endian values. The second entry's flag
  // byte 3 announces no new lengths and three shared bytes.
  EXPECT_EQ(packed, Bytes({0xC0, 6, 0, 4, 0}) + "abcdef" + Bytes({3}) + "xyz");
  // New lengths are announced only when they change; the shared count is
  // capped at 63 and at the shorter entry.
  std::string long1(70, 'q'), long2(70, 'q');
  // The two long entries differ only in their last byte, so 69 bytes are shared but only 63 are
  // stored. The "qq" entry shares 2, capped at its own length, and announces lengths 2 and 1 with
  // nothing left to store.
  long2[69] = 'r';
  es = {MakeEntry(long1, 70), MakeEntry(long2, 70), MakeEntry("qq", 1)};
  packed = PackEntries(es);
  std::string expect = Bytes({0xC0, 70, 0, 70, 0}) + long1 + Bytes({63}) + long2.substr(63) +
                       Bytes({0x80 | 0x40 | 2, 2, 0, 1, 0});
  EXPECT_EQ(packed, expect);
}

TEST(BrvPages, RoundTripLeafAndIndex) {
  Page leaf;
  for (int i = 0; i < 40; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "key%04d", i);
    leaf.entries.push_back(MakeEntry(std::string(k) + std::string(30, ' '), 7));
  }
  std::string image;
  ASSERT_TRUE(EncodePage(leaf, 5, &image).ok());
  // Images are padded to whole 256-byte units.
  EXPECT_EQ(image.size() % 256, 0u);
  EXPECT_EQ(Get32(image.data()), 512u + 256u * 5);
  EXPECT_LT(Get16(image.data() + 4), Get16(image.data() + 6)) << "runs of blanks should compress";
  Page back;
  ASSERT_TRUE(DecodePage(image, 5, &back).ok());
  ASSERT_EQ(back.entries.size(), leaf.entries.size());
  for (std::size_t i = 0; i < back.entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].bytes, leaf.entries[i].bytes);
    EXPECT_EQ(back.entries[i].key_len, 7);
  }
  // Read from the wrong position it is refused.
  EXPECT_EQ(DecodePage(image, 6, &back).check, kCheckPagePosition);

  Page index;
  index.level = 2;
  index.entries = {MakeEntry("a", 1), MakeEntry("m", 1)};
  index.refs = {17, 99};
  ASSERT_TRUE(EncodePage(index, 0, &image).ok());
  EXPECT_EQ(Get16(image.data() + 4), Get16(image.data() + 6)) << "no runs: stored plain";
  EXPECT_EQ(Get16(image.data() + 8), 2 * (1 + 9));
  ASSERT_TRUE(DecodePage(image, 0, &back).ok());
  EXPECT_EQ(back.level, 2);
  EXPECT_EQ(back.refs, (std::vector<std::uint32_t>{17, 99}));
}

TEST(BrvPages, DamagedImagesAreRefused) {
  Page leaf;
  leaf.entries = {MakeEntry("alpha-1", 5), MakeEntry("alpha-2", 5), MakeEntry("beta", 4)};
  std::string good;
  ASSERT_TRUE(EncodePage(leaf, 1, &good).ok());
  struct Case {
    int offset;
    int value;
  } cases[] = {{4, 0xFF}, {5, 0x7F}, {10, 9}, {10, 1}, {13, 0x00}, {14, 0xFF}, {18, 0}, {12, 3}};
  for (const auto& c : cases) {
    std::string bad = good;
    bad[c.offset] = static_cast<char>(c.value);
    Page out;
    Status s = DecodePage(bad, 1, &out);
    EXPECT_TRUE(s.corrupt()) << "offset " << c.offset;
  }
  // Entries out of order are damage, not data.
  Page swapped;
  // EncodePage accepts the entries as given; only DecodePage checks their order.
  swapped.entries = {MakeEntry("b", 1), MakeEntry("a", 1)};
  std::string image;
  ASSERT_TRUE(EncodePage(swapped, 0, &image).ok());
  Page out;
  EXPECT_EQ(DecodePage(image, 0, &out).check, kCheckTreeOrder);
}

TEST(BrvPages, SplitRule) {
  Page p;
  // Each entry is 301 bytes, so 20 of them measure at least 4097.
  for (int i = 0; i < 20; ++i) p.entries.push_back(MakeEntry(std::string(300, 'a' + i % 26) + char(i), 301));
  EXPECT_GE(ContentMeasure(p), 4097u);
  EXPECT_FALSE(NeedsSplit(p)) << "20 entries: only the large bound applies";
  p.entries.push_back(MakeEntry(std::string(300, 'z') + char(99), 301));
  EXPECT_TRUE(NeedsSplit(p)) << "21 entries and a measure of 4097 or more";
  Page big;
  // Only two entries, but one is large enough that the page splits regardless of the count.
  big.entries = {MakeEntry(std::string(15000, 'a'), 10), MakeEntry(std::string(100, 'b'), 10)};
  EXPECT_TRUE(NeedsSplit(big));
  std::string image;
  Page too_long;
  // A single 15095-byte entry is longer than an encoded page allows.
  too_long.entries = {MakeEntry(std::string(15094, 'x') + "y", 1)};
  EXPECT_EQ(EncodePage(too_long, 0, &image).check, kCheckEntryTooLong);
}

TEST(BrvHeader, RoundTripAndChecksum) {
  Header h = NewHeader();
  h.counter = 41;
  h.root = 3;
  // Both ends sit ten 256-byte units past the 512-byte header.
  h.committed_end = h.written_end = 512 + 256 * 10;
  h.free = {{4, 2}, {8, 1}};
  SerializeHeader(&h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.raw) + 14, 4), "vQeL");
  Header back;
  bool bad_sig = false;
  ASSERT_TRUE(ParseHeader(h.raw, &back, &bad_sig).ok());
  EXPECT_EQ(back.counter, 41);
  EXPECT_EQ(back.root, 3u);
  ASSERT_EQ(back.free.size(), 2u);
  EXPECT_EQ(back.free[1].page, 8u);
  unsigned char torn[512];
  std::memcpy(torn, h.raw, 512);
  // Flipping one bit fails the checksum; the next line restores it so that only the signature is
  // wrong.
  torn[300] ^= 1;
  EXPECT_EQ(ParseHeader(torn, &back, &bad_sig).check, kCheckHeaderSum);
  torn[300] ^= 1;
  torn[15] = 'X';
  // A wrong signature both fails and sets bad_sig, which tells it apart from a torn header.
  EXPECT_FALSE(ParseHeader(torn, &back, &bad_sig).ok());
  EXPECT_TRUE(bad_sig);
}

// Answers only for 4101. Even so, the message for 824 below takes this text, with 824 appended in
// parentheses.
const char* OwnText(int number) {
  return number == 4101 ? "Our data file is damaged" : nullptr;
}

TEST(BrvCorruption, MessageAndOverride) {
  EXPECT_EQ(CorruptionMessage(2272), "Possible data corruption in file (2272)");
  SetCorruptionTextLookup(OwnText);
  EXPECT_EQ(CorruptionMessage(824), "Our data file is damaged (824)");
  // The lookup is reset so that the death test expects the default text. The parentheses are
  // escaped because EXPECT_DEATH matches a regular expression.
  SetCorruptionTextLookup(nullptr);
  EXPECT_DEATH(HaltCorrupt(2275), "Possible data corruption in file \\(2275\\)");
}

}  // namespace
}  // namespace sums::data::brv
