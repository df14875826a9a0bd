/*
 * Tests for Queue and the run-length record encoding behind its compressed storage. Exact
 * encodings check the boundaries between count forms, and malformed inputs must be rejected. Typed
 * tests run in a plain and a compressed field layout and cover 1-based positional access, keyed
 * lookup and insertion, Put and Delete. They also check how sort orders are cached, reused, marked
 * out of date and rebuilt, and how the Changes counter moves. Separate tests cover storage size,
 * field text and typed comparisons per type, and out-of-memory and missing-queue errors. They also
 * cover the limit of 16 cached orders, beyond which the least recently used is replaced.
 */
#include "runtime/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "runtime/decimal.h"
#include "runtime/error.h"
#include "tests/test_support.h"

namespace {

using sums::DescribeField;
using sums::FieldDescription;
using sums::Queue;
using sums::QueueKey;
using sums::TypeCode;

// Gives the encoder 16 bytes more than the record, then trims the output to the length
// EncodeRecord reports.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> out(record.size() + 16);
  size_t n = sums::EncodeRecord(record.data(), record.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

TEST(QueueEncoding, RunsAsSpecified) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    std::vector<uint8_t> encoded;
  };
  std::vector<uint8_t> blanks200(200, ' ');
  // The cases pin the encoding at its edges. Repeat counts up to 63 fit in one byte and 64 through
  // 0x1FFF take a second byte, while 0x2000 and 0x10000 need longer forms. Three equal bytes
  // become a repeat only at the end of a record, and two never do.
  std::vector<Case> cases = {
      {"200 blanks", blanks200, {0x40, 0xC8, 0x20}},
      {"literal then repeat", {'a', 'b', 'x', 'x', 'x', 'x'}, {0x82, 'a', 'b', 0x04, 'x'}},
      {"three equal at the end", {'a', 'x', 'x', 'x'}, {0x81, 'a', 0x03, 'x'}},
      {"three equal inside stay literal", {'x', 'x', 'x', 'a'}, {0x84, 'x', 'x', 'x', 'a'}},
      {"two at the end stay literal", {'a', 'x', 'x'}, {0x83, 'a', 'x', 'x'}},
      {"63 repeated", std::vector<uint8_t>(63, 7), {0x3F, 7}},
      {"64 repeated", std::vector<uint8_t>(64, 7), {0x40, 0x40, 7}},
      {"0x1FFF repeated", std::vector<uint8_t>(0x1FFF, 7), {0x5F, 0xFF, 7}},
      {"0x2000 repeated", std::vector<uint8_t>(0x2000, 7), {0x7F, 0x00, 0x20, 7}},
      {"0x10000 repeated", std::vector<uint8_t>(0x10000, 7), {0x70, 0x00, 0x00, 0x01, 0x00, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.record), c.encoded) << c.name;
    std::vector<uint8_t> back(c.record.size());
    EXPECT_TRUE(sums::DecodeRecord(c.encoded.data(), c.encoded.size(), back.data(), back.size())) << c.name;
    EXPECT_EQ(back, c.record) << c.name;
  }
  // A literal run longer than 63 uses the two-byte count.
  std::vector<uint8_t> varied(100);
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<uint8_t>(i);
  auto enc = Encode(varied);
  ASSERT_EQ(enc.size(), 102u);
  EXPECT_EQ(enc[0], 0xC0);
  EXPECT_EQ(enc[1], 100);
  // Output that would not fit the capacity fails.
  uint8_t small[50];
  // The 100-byte literal needs 102 output bytes, so a 50-byte buffer makes EncodeRecord return 0.
  EXPECT_EQ(sums::EncodeRecord(varied.data(), varied.size(), small, sizeof small), 0u);
}

TEST(QueueEncoding, RandomRoundTripAndMalformedInput) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    // Bytes change with probability one third among four values, so runs of many lengths, both
    // literal and repeated, appear in records of 1 to 600 bytes.
    std::vector<uint8_t> record(1 + rng() % 600);
    uint8_t b = 0;
    for (auto& v : record) {
      if (rng() % 3 == 0) b = static_cast<uint8_t>(rng() % 4);
      v = b;
    }
    std::vector<uint8_t> out(record.size() * 2 + 16);
    size_t n = sums::EncodeRecord(record.data(), record.size(), out.data(), out.size());
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> back(record.size());
    ASSERT_TRUE(sums::DecodeRecord(out.data(), n, back.data(), back.size()));
    ASSERT_EQ(back, record) << "round " << round;
  }
  // Each case pairs encoded bytes with a stated record size that decoding must reject. The size
  // may disagree with the decoded length, the input may end inside a run, a count may be zero or
  // in the rejected form, or bytes may trail after the record.
  struct Bad {
    const char* name;
    std::vector<uint8_t> encoded;
    size_t size;
  } bad[] = {
      {"too short", {0x05, 'x'}, 6},
      {"too long", {0x05, 'x'}, 4},
      {"truncated literal", {0x83, 'a'}, 3},
      {"missing repeat byte", {0x05}, 5},
      {"reserved count form", {0x75, 0x01, 'x'}, 0x501},
      {"zero count", {0x00, 'x', 0x02, 'y'}, 2},
      {"missing count byte", {0x40}, 64},
      {"trailing bytes", {0x02, 'x', 0x00}, 2},
  };
  for (const auto& c : bad) {
    // Room for one byte beyond the stated size is allocated, but only c.size is passed as the
    // limit.
    std::vector<uint8_t> out(c.size + 1);
    EXPECT_FALSE(sums::DecodeRecord(c.encoded.data(), c.encoded.size(), out.data(), c.size)) << c.name;
  }
}

// A customer-like record: LONG id, STRING name, SHORT rank, REAL amount,
// DECIMAL balance, then filler that makes the record large in compressed runs.
struct Layout {
  // The length of the NAME field; with filler, the length of FILLER. The large filler of the
  // second instantiation makes records compress.
  uint32_t name_size;
  uint32_t filler;
  std::vector<FieldDescription> Fields() const {
    return {DescribeField("ID", TypeCode::kLong),
            DescribeField("NAME", TypeCode::kString, name_size),
            DescribeField("RANK", TypeCode::kShort),
            DescribeField("AMOUNT", TypeCode::kReal),
            DescribeField("BALANCE", TypeCode::kDecimal, 5),
            DescribeField("FILLER", TypeCode::kString, filler)};
  }
};

struct Row {
  int32_t id;
  std::string name;  // letters only
  int16_t rank;
  double amount;
  int64_t balance;
};

// Writes a Row into the record buffer at the queue's 1-based field offsets. The name is
// blank-padded and cut to the field size, and the filler is blanked, so every row compares equal
// on field 6.
void Fill(Queue& q, const Row& r) {
  uint8_t* b = q.Buffer();
  std::memcpy(b + q.FieldOffset(1), &r.id, 4);
  uint32_t ns = q.Field(2).size;
  std::memset(b + q.FieldOffset(2), ' ', ns);
  std::memcpy(b + q.FieldOffset(2), r.name.data(), std::min<size_t>(r.name.size(), ns));
  std::memcpy(b + q.FieldOffset(3), &r.rank, 2);
  std::memcpy(b + q.FieldOffset(4), &r.amount, 8);
  sums::StoreDecimal(sums::Decimal::FromInt64(r.balance), b + q.FieldOffset(5), 5, 0);
  std::memset(b + q.FieldOffset(6), ' ', q.Field(6).size);
}

// Reads field 1 from the buffer to tell which record a Get or GetByKey loaded.
int32_t BufferId(Queue& q) {
  int32_t id;
  std::memcpy(&id, q.Buffer() + q.FieldOffset(1), 4);
  return id;
}

class QueueTest : public ::testing::TestWithParam<Layout> {};

TEST_P(QueueTest, GetPositionRulesAndOrderReuse) {
  Queue q(0, GetParam().Fields());
  for (int i = 1; i <= 5; ++i) {
    // Record i gets name 'f' - i, so ids 1 to 5 carry names e, d, c, b, a. Rank i % 2 alternates
    // between 1 and 0, and balance -i is always negative.
    Fill(q, {i, std::string(1, static_cast<char>('f' - i)), static_cast<int16_t>(i % 2), 0.5 * i, -i});
    ASSERT_EQ(q.Add(), 0);
  }
  EXPECT_EQ(q.Records(), 5);
  uint32_t changes = q.Changes();

  EXPECT_EQ(q.Get(3), 0);
  EXPECT_EQ(BufferId(q), 3);
  EXPECT_EQ(q.Position(), 3);
  // Position 0 is not a record. Get(0) fails with 30 and sets the error code, but unlike Get(6) or
  // Get(-1) it also clears the current position.
  EXPECT_EQ(q.Get(0), 30);
  EXPECT_EQ(sums::ErrorCode(), 30);
  EXPECT_EQ(q.Position(), 0);
  EXPECT_EQ(q.Get(6), 30);
  EXPECT_EQ(q.Get(-1), 30);
  EXPECT_EQ(q.Get(5), 0);
  EXPECT_EQ(sums::ErrorCode(), 0);
  EXPECT_EQ(q.Changes(), changes);  // reading changes nothing

  ASSERT_EQ(q.Sort({2}), 0);  // by name: e d c b a -> ids 5 4 3 2 1
  int orders = q.OrderCount();
  EXPECT_EQ(q.FieldText(1, 1), "5");
  EXPECT_EQ(q.FieldText(5, 1), "1");
  ASSERT_EQ(q.Sort({}), 0);
  EXPECT_EQ(q.FieldText(1, 1), "1");
  ASSERT_EQ(q.Sort({2}), 0);
  // Sorting again by a key list already cached reuses that order instead of adding one.
  EXPECT_EQ(q.OrderCount(), orders);  // same key list, same order
  uint32_t before = q.Changes();
  ASSERT_EQ(q.Sort({2}), 0);
  EXPECT_EQ(q.Changes(), before);  // already current

  // Two keys, the second descending: rank ascending, then id descending.
  ASSERT_EQ(q.Sort({3, -1}), 0);
  // Ranks are 1, 0, 1, 0, 1 for ids 1 to 5. Rank 0 holds ids 2 and 4, taken descending as 4, 2;
  // rank 1 then gives 5, 3, 1.
  std::vector<std::string> ids;
  for (int i = 1; i <= 5; ++i) ids.push_back(q.FieldText(i, 1));
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "5", "3", "1"}));
  // Balances are negative: descending balance is ascending id.
  ASSERT_EQ(q.Sort({-5}), 0);
  EXPECT_EQ(q.FieldText(1, 1), "1");
  EXPECT_EQ(q.FieldText(1, 5), "-1");
  EXPECT_EQ(q.FieldText(1, 4), "0.5");

  // Field 7 does not exist and field 0 is invalid, so both keys fail with 75, as does the long key
  // list.
  EXPECT_EQ(q.Sort({7}), 75);
  EXPECT_EQ(q.Sort({0}), 75);
  EXPECT_EQ(q.Sort(QueueKey(17, 1)), 75);
  EXPECT_EQ(sums::ErrorCode(), 75);
  EXPECT_EQ(q.CurrentKey(), QueueKey{-5});  // a failed sort leaves the order
}

TEST_P(QueueTest, KeyedAccessPutDeleteAndCounter) {
  Queue q(0, GetParam().Fields());
  const char* names[] = {"Miller", "Adams", "Zorn", "Baker", "Adams"};
  for (int i = 0; i < 5; ++i) {
    Fill(q, {i + 1, names[i], 0, 0, 0});
    ASSERT_EQ(q.Add(), 0);
  }
  // With the insertion order current there is no key to search by, so the lookup fails with 30.
  EXPECT_EQ(q.GetByKey(), 30);  // insertion order has no key

  Fill(q, {0, "Baker", 0, 0, 0});
  // Sorted by name the records run Adams(2), Adams(5), Baker(4), Miller(1), Zorn(3), so Baker is
  // at position 3.
  ASSERT_EQ(q.GetByKey({2}), 0);
  EXPECT_EQ(BufferId(q), 4);
  EXPECT_EQ(q.Position(), 3);  // Adams Adams Baker Miller Zorn
  Fill(q, {0, "Adams", 0, 0, 0});
  ASSERT_EQ(q.GetByKey({2}), 0);
  EXPECT_EQ(BufferId(q), 2);  // the first of equal keys, in insertion order
  Fill(q, {0, "Nobody", 0, 0, 0});
  EXPECT_EQ(q.GetByKey({2}), 30);
  EXPECT_EQ(q.GetByKey({9}), 75);

  // Add in key sequence goes after equal keys.
  Fill(q, {6, "Adams", 0, 0, 0});
  uint32_t c0 = q.Changes();
  // The new Adams goes after both existing Adams records, which puts it at position 3.
  ASSERT_EQ(q.AddByKey({2}), 0);
  EXPECT_EQ(q.Position(), 3);
  EXPECT_EQ(q.Changes(), c0 + 1);
  EXPECT_EQ(q.FieldText(3, 1), "6");

  // Put re-places the record in the keyed order.
  ASSERT_EQ(q.Get(1), 0);  // Adams, id 2
  std::memcpy(q.Buffer() + q.FieldOffset(2), "Zz", 2);
  ASSERT_EQ(q.Put(), 0);
  // Writing Zz over the name gives Zzams, which sorts after Zorn, so Put moves the record to the
  // last of six places.
  EXPECT_EQ(q.Position(), 6);
  EXPECT_EQ(q.FieldText(6, 1), "2");
  EXPECT_EQ(q.Changes(), c0 + 2);
  // The insertion order still holds it at its place, with the new name.
  ASSERT_EQ(q.Sort({}), 0);
  EXPECT_EQ(q.FieldText(2, 2).substr(0, 2), "Zz");

  ASSERT_EQ(q.Get(2), 0);
  uint32_t c1 = q.Changes();
  ASSERT_EQ(q.Delete(), 0);
  EXPECT_EQ(q.Changes(), c1 + 1);
  EXPECT_EQ(q.Records(), 5);
  EXPECT_EQ(q.Position(), 0);
  EXPECT_EQ(q.Delete(), 30);
  EXPECT_EQ(q.Put(), 30);

  // The keyed order was out of date; it is rebuilt without the record.
  ASSERT_EQ(q.Sort({2}), 0);
  for (int i = 1; i <= 5; ++i) EXPECT_NE(q.FieldText(i, 1), "2");
  Fill(q, {0, "Zorn", 0, 0, 0});
  ASSERT_EQ(q.DeleteByKey({2}), 0);
  EXPECT_EQ(q.Records(), 4);

  uint32_t c2 = q.Changes();
  q.Free();
  EXPECT_EQ(q.Records(), 0);
  // Free keeps only the insertion order and counts as one change.
  EXPECT_EQ(q.OrderCount(), 1);
  EXPECT_EQ(q.Changes(), c2 + 1);
  EXPECT_EQ(q.Get(1), 30);
}

// The queue against a trivially correct model: the same random operations,
// then the whole visible order compared after each one.
TEST_P(QueueTest, MatchesModelUnderRandomOperations) {
  // The seed is shown in every failure trace so that a failing run can be repeated.
  const uint32_t seed = ::sums::test::TestSeed("queue model");
  SCOPED_TRACE("seed " + std::to_string(seed) + " (SUMS_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  Queue q(0, GetParam().Fields());

  // Model record contents, keyed by id.
  std::map<int32_t, Row> rows;
  auto cmp_field = [](const Row& a, const Row& b, int f) {
    switch (f) {
      case 1:
        return (a.id > b.id) - (a.id < b.id);
      case 2:
        return (a.name > b.name) - (a.name < b.name);
      case 3:
        return (a.rank > b.rank) - (a.rank < b.rank);
      case 4:
        return (a.amount > b.amount) - (a.amount < b.amount);
      case 5:
        return (a.balance > b.balance) - (a.balance < b.balance);
      default:
        return 0;  // the filler is blank in every row
    }
  };
  // Compares two rows on each key entry in turn. A negative entry compares on the field of its
  // absolute value, in reverse.
  auto cmp = [&](const QueueKey& key, const Row& a, const Row& b) {
    for (int k : key) {
      int c = cmp_field(a, b, std::abs(k));
      if (c) return k < 0 ? -c : c;
    }
    return 0;
  };
  // Model of one cached order. It is stale when records changed while another order was current,
  // as the queue rebuilds such orders on their next use.
  struct ModelOrder {
    QueueKey key;
    std::vector<int32_t> ids;
    bool stale = false;
  };
  // orders[0] is the insertion order with an empty key, and cur is the current order. pos is the
  // 0-based current record, or -1 for none, and must always equal Position() - 1.
  std::vector<ModelOrder> orders(1);
  int cur = 0;
  int64_t pos = -1;
  int32_t next_id = 1;
  // Key images of up to 64 bytes are sorted inline, longer ones through
  // pointers, keys with a DECIMAL field by field: all three paths run here.
  const std::vector<QueueKey> keys = {{2}, {3, -2}, {-4}, {5, 1}, {3, 2, -1}, {6, -2, 1}};

  // Mirrors Sort. It finds or adds the order for the key, and rebuilds a stale one from the
  // insertion order. The stable sort keeps equal keys in insertion order, which is what GetByKey
  // returns first. Rebuilding or switching orders clears the current position.
  auto select = [&](const QueueKey& key) {
    int idx = -1;
    for (size_t i = 0; i < orders.size(); ++i)
      if (orders[i].key == key) idx = static_cast<int>(i);
    if (idx < 0) {
      orders.push_back({key, {}, true});
      idx = static_cast<int>(orders.size()) - 1;
    }
    if (orders[idx].stale) {
      orders[idx].ids = orders[0].ids;
      std::stable_sort(orders[idx].ids.begin(), orders[idx].ids.end(),
                       [&](int32_t a, int32_t b) { return cmp(key, rows[a], rows[b]) < 0; });
      orders[idx].stale = false;
      pos = -1;
    }
    if (idx != cur) pos = -1;
    cur = idx;
  };
  // The current order is kept up to date directly, and index 0 is updated directly by each
  // operation, so only the other keyed orders become stale.
  auto changed = [&] {
    for (size_t i = 1; i < orders.size(); ++i)
      if (static_cast<int>(i) != cur) orders[i].stale = true;
  };
  // Small alphabets and value ranges make equal keys common, so ties and duplicate handling are
  // exercised.
  auto random_row = [&](int32_t id) {
    std::string name(1 + rng() % 3, 'a');
    for (auto& ch : name) ch = static_cast<char>('a' + rng() % 3);
    return Row{id, name, static_cast<int16_t>(rng() % 3 - 1), static_cast<double>(rng() % 4) - 1.5,
               static_cast<int64_t>(rng() % 5) - 2};
  };
  // Returns the index after the last row that is not greater than r under the current key.
  // AddByKey and Put place records there, after any equal keys.
  auto upper = [&](const std::vector<int32_t>& ids, const Row& r) {
    size_t i = 0;
    while (i < ids.size() && cmp(orders[cur].key, rows[ids[i]], r) <= 0) ++i;
    return i;
  };

  for (int step = 0; step < 1500; ++step) {
    int op = static_cast<int>(rng() % 9);
    auto& list = orders[cur].ids;
    int64_t n = static_cast<int64_t>(list.size());
    switch (op) {
      case 0:
      case 1: {  // ADD at the end, or at a position of the insertion order
        // (Adding out of sequence to a keyed order would leave it unsorted,
        // where key searches have no single right answer.)
        if (cur != 0) break;
        Row r = random_row(next_id++);
        Fill(q, r);
        rows[r.id] = r;
        if (op == 1 && cur == 0) {
          // p runs from -1 to n + 1. The model inserts before the record at 1-based p, so p at or
          // below 1 goes to the front and n + 1 to the end. With n = 3, p = 4 gives index 3.
          int64_t p = static_cast<int64_t>(rng() % (n + 3)) - 1;
          ASSERT_EQ(q.Add(p), 0);
          int64_t at = std::clamp<int64_t>(p - 1, 0, n);
          list.insert(list.begin() + at, r.id);
          pos = at;
        } else {
          ASSERT_EQ(q.Add(), 0);
          list.push_back(r.id);
          pos = n;
        }
        changed();
        break;
      }
      case 2: {  // ADD in key sequence
        const QueueKey& key = keys[rng() % keys.size()];
        Row r = random_row(next_id++);
        Fill(q, r);
        rows[r.id] = r;
        ASSERT_EQ(q.AddByKey(key), 0);
        select(key);
        auto& l = orders[cur].ids;
        size_t at = upper(l, r);
        l.insert(l.begin() + static_cast<int64_t>(at), r.id);
        // A record added in key sequence also joins the end of the insertion order when a keyed
        // order is current.
        if (cur != 0) orders[0].ids.push_back(r.id);
        pos = static_cast<int64_t>(at);
        changed();
        break;
      }
      case 3: {  // GET by position
        int64_t p = static_cast<int64_t>(rng() % (n + 2));
        int e = q.Get(p);
        if (p >= 1 && p <= n) {
          ASSERT_EQ(e, 0);
          ASSERT_EQ(BufferId(q), list[p - 1]);
          pos = p - 1;
        } else {
          ASSERT_EQ(e, 30);
          // Only Get(0) clears the position; a failed Get past the end leaves it.
          if (p == 0) pos = -1;
        }
        break;
      }
      case 4: {  // PUT the current record with new values
        Row r = random_row(0);
        if (pos < 0) {
          Fill(q, r);
          ASSERT_EQ(q.Put(), 30);
          break;
        }
        r.id = list[pos];
        Fill(q, r);
        rows[r.id] = r;
        ASSERT_EQ(q.Put(), 0);
        // In the insertion order Put leaves the record in place; a keyed order moves it after its
        // equal keys.
        if (!orders[cur].key.empty()) {
          list.erase(list.begin() + pos);
          size_t at = upper(list, r);
          list.insert(list.begin() + static_cast<int64_t>(at), r.id);
          pos = static_cast<int64_t>(at);
        }
        changed();
        break;
      }
      case 5: {  // DELETE
        if (pos < 0) {
          ASSERT_EQ(q.Delete(), 30);
          break;
        }
        int32_t id = list[pos];
        ASSERT_EQ(q.Delete(), 0);
        list.erase(list.begin() + pos);
        // Deleting through a keyed order also removes the record from the insertion order by id.
        if (cur != 0) {
          auto& ins = orders[0].ids;
          ins.erase(std::find(ins.begin(), ins.end(), id));
        }
        rows.erase(id);
        pos = -1;
        changed();
        break;
      }
      case 6:
      case 7: {  // SORT, sometimes back to the insertion order
        QueueKey key = rng() % 4 == 0 ? QueueKey{} : keys[rng() % keys.size()];
        ASSERT_EQ(q.Sort(key), 0);
        select(key);
        break;
      }
      case 8: {  // GET by key with the key of an existing or a random row
        const QueueKey& key = keys[rng() % keys.size()];
        Row probe = random_row(0);
        // Half the probes copy an existing row, so lookups both hit and miss.
        if (!rows.empty() && rng() % 2) probe = std::next(rows.begin(), rng() % rows.size())->second;
        Fill(q, probe);
        int e = q.GetByKey(key);
        select(key);
        auto& l = orders[cur].ids;
        size_t at = 0;
        while (at < l.size() && cmp(key, rows[l[at]], probe) < 0) ++at;
        if (at < l.size() && cmp(key, rows[l[at]], probe) == 0) {
          ASSERT_EQ(e, 0);
          ASSERT_EQ(BufferId(q), l[at]);
          pos = static_cast<int64_t>(at);
        } else {
          ASSERT_EQ(e, 30);
        }
        break;
      }
    }
    // After every step the model and queue must agree on record count, current position and the
    // full id sequence of the current order.
    const auto& l = orders[cur].ids;
    ASSERT_EQ(q.Records(), static_cast<int64_t>(orders[0].ids.size())) << "step " << step;
    ASSERT_EQ(q.Position(), pos + 1) << "step " << step << " op " << op;
    for (size_t i = 0; i < l.size(); ++i)
      ASSERT_EQ(q.FieldText(static_cast<int64_t>(i) + 1, 1), std::to_string(l[i]))
          << "step " << step << " op " << op << " row " << i;
  }
}

// Filler over 100 names the layout whose records are stored compressed.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, QueueTest, ::testing::Values(Layout{20, 4}, Layout{40, 140}),
                         [](const auto& info) { return info.param.filler > 100 ? "Compressed" : "Plain"; });

TEST(QueueStorage, CompressedModeFromRecordsOf128Bytes) {
  Queue blank200(200, {DescribeField("TEXT", TypeCode::kString, 200)});
  EXPECT_TRUE(blank200.Compressed());
  std::memset(blank200.Buffer(), ' ', 200);
  ASSERT_EQ(blank200.Add(), 0);
  // Four bytes of size header followed by the three-byte run for 200 blanks.
  EXPECT_EQ(blank200.StoredBytes(), 4u + 3u);  // size header, then 40 C8 20

  Queue small(100, {DescribeField("TEXT", TypeCode::kString, 100)});
  EXPECT_FALSE(small.Compressed());
  std::memset(small.Buffer(), ' ', 100);
  ASSERT_EQ(small.Add(), 0);
  EXPECT_EQ(small.StoredBytes(), 100u);

  // A record that saves 16 bytes or fewer is stored unencoded after a zero
  // header, and reads back unchanged.
  Queue varied(128, {DescribeField("TEXT", TypeCode::kString, 128)});
  for (int i = 0; i < 128; ++i) varied.Buffer()[i] = static_cast<uint8_t>(i < 20 ? 'x' : i);
  ASSERT_EQ(varied.Add(), 0);
  // A run of 20 'x' takes 2 bytes and the 108 distinct bytes take 2 + 108, which is 112 in all.
  // That saves only 16 of 128, so the record is stored raw after a 4-byte header.
  EXPECT_EQ(varied.StoredBytes(), 4u + 128u);
  std::vector<uint8_t> back(128);
  ASSERT_TRUE(varied.ReadRecord(1, back.data()));
  EXPECT_EQ(0, std::memcmp(back.data(), varied.Buffer(), 128));
  for (int i = 0; i < 128; ++i) varied.Buffer()[i] = static_cast<uint8_t>(i < 40 ? 'x' : i);
  ASSERT_EQ(varied.Add(), 0);
  // With 40 'x' the repeat takes 1 + 1 bytes and the remaining 88 bytes take a 2-byte count plus
  // 88, which is 92 and saves 36. The record is therefore stored encoded.
  EXPECT_EQ(varied.StoredBytes(), 4u + 128u + 4u + (1u + 1u) + (2u + 88u));
}

TEST(QueueFields, TextOfEachType) {
  Queue q(0, {DescribeField("B", TypeCode::kByte), DescribeField("D", TypeCode::kDate),
              DescribeField("T", TypeCode::kTime), DescribeField("C", TypeCode::kCString, 6),
              DescribeField("P", TypeCode::kPString, 6), DescribeField("PD", TypeCode::kPDecimal, 3, 2),
              DescribeField("UL", TypeCode::kULong), DescribeField("SR", TypeCode::kSReal)});
  uint8_t* b = q.Buffer();
  b[0] = 200;
  const uint8_t date[] = {5, 10, 0xD1, 0x07};  // 5 October 2001
  std::memcpy(b + q.FieldOffset(2), date, 4);
  const uint8_t time[] = {0, 0, 0, 0};  // midnight
  std::memcpy(b + q.FieldOffset(3), time, 4);
  // CSTRING text stops at the NUL, and PSTRING text takes the length in its first byte, here 3.
  std::memcpy(b + q.FieldOffset(4), "ab\0zz", 6);
  std::memcpy(b + q.FieldOffset(5), "\x03xyzqq", 6);
  const uint8_t pd[] = {0x01, 0x23, 0x4D};  // -12.34
  std::memcpy(b + q.FieldOffset(6), pd, 3);
  uint32_t ul = 4000000000u;
  std::memcpy(b + q.FieldOffset(7), &ul, 4);
  float sr = 2.5f;
  std::memcpy(b + q.FieldOffset(8), &sr, 4);
  ASSERT_EQ(q.Add(), 0);
  const char* want[] = {"200", "73330", "1", "ab", "xyz", "-12.34", "4000000000", "2.5"};
  for (int f = 1; f <= 8; ++f) EXPECT_EQ(q.FieldText(1, f), want[f - 1]) << "field " << f;
  // A missing record and a missing field both give empty text.
  EXPECT_EQ(q.FieldText(2, 1), "");
  EXPECT_EQ(q.FieldText(1, 9), "");
}

TEST(QueueFields, TypedComparisons) {
  // DATE by its parts (year first), PDECIMAL by value, CSTRING up to the NUL.
  Queue q(0, {DescribeField("D", TypeCode::kDate), DescribeField("PD", TypeCode::kPDecimal, 2),
              DescribeField("C", TypeCode::kCString, 4)});
  struct In {
    uint8_t date[4];
    uint8_t pd[2];
    char c[4];
  } rows[] = {
      {{1, 1, 0xD2, 0x07}, {0x01, 0x0F}, {'b', 0, 'z', 'z'}},  // 2002, +10, "b"
      {{31, 12, 0xD1, 0x07}, {0x01, 0x0D}, {'a', 'a', 0, 0}},  // 2001, -10, "aa"
      {{2, 1, 0xD2, 0x07}, {0x00, 0x0F}, {'a', 0, 'q', 'q'}},  // 2002, 0, "a"
  };
  for (const auto& r : rows) {
    // Copies the 10 bytes of In as the record, relying on the three fields lying back to back in
    // declaration order.
    std::memcpy(q.Buffer(), &r, sizeof r);
    ASSERT_EQ(q.Add(), 0);
  }
  auto order = [&q](const QueueKey& key) {
    EXPECT_EQ(q.Sort(key), 0);
    std::string s;
    for (int i = 1; i <= 3; ++i) s += q.FieldText(i, 3) + ";";
    return s;
  };
  // The dates order the rows as aa (2001), b (Jan 1 2002), a (Jan 2 2002). A compare from the
  // first byte would order by day and give b;a;aa.
  EXPECT_EQ(order({1}), "aa;b;a;");
  EXPECT_EQ(order({2}), "aa;a;b;");
  EXPECT_EQ(order({3}), "a;aa;b;");
  EXPECT_EQ(order({-3}), "b;aa;a;");
}

// Fails every allocation after the first `budget` ones.
class FailingMemory : public sums::QueueMemory {
 public:
  int budget = 1 << 30;
  // Each call uses up one allocation from the budget. Zero-byte requests get one byte, so a null
  // return only means the budget is spent.
  void* Allocate(size_t bytes) override { return budget-- > 0 ? std::malloc(bytes ? bytes : 1) : nullptr; }
  void Release(void* block) override { std::free(block); }
};

TEST(QueueErrors, OutOfMemoryLeavesQueueUnchangedAndMissingQueueIs7) {
  // Covers a plain (40) and a compressed (200) record size.
  for (uint32_t size : {40u, 200u}) {
    FailingMemory memory;
    Queue q(size, {DescribeField("ID", TypeCode::kLong), DescribeField("NAME", TypeCode::kString, 10)},
            &memory);
    for (int i = 0; i < 20; ++i) {
      int32_t id = 20 - i;
      std::memcpy(q.Buffer(), &id, 4);
      ASSERT_EQ(q.Add(), 0);
    }
    memory.budget = 0;
    uint32_t changes = q.Changes();
    // With no memory the add, the sort and the keyed add each fail with 8. The queue keeps its
    // record count, change count, insertion order and contents.
    EXPECT_EQ(q.Add(), 8);
    EXPECT_EQ(sums::ErrorCode(), 8);
    EXPECT_EQ(q.Sort({1}), 8);  // the sort's arrays cannot be had
    EXPECT_EQ(q.AddByKey({1}), 8);
    EXPECT_EQ(q.Records(), 20);
    EXPECT_EQ(q.Changes(), changes);
    EXPECT_TRUE(q.CurrentKey().empty());
    EXPECT_EQ(q.FieldText(1, 1), "20");
    memory.budget = 1 << 30;
    ASSERT_EQ(q.Sort({1}), 0);
    // Ids were added from 20 down to 1, so ascending id puts 1 first.
    EXPECT_EQ(q.FieldText(1, 1), "1");
  }

  // The free functions report a null queue as error 7, and Records then returns 0. A successful
  // call sets the error code back to 0.
  EXPECT_EQ(sums::queue::Add(nullptr), 7);
  EXPECT_EQ(sums::ErrorCode(), 7);
  EXPECT_EQ(sums::queue::Records(nullptr), 0);
  EXPECT_EQ(sums::ErrorCode(), 7);
  Queue q(0, {DescribeField("ID", TypeCode::kLong)});
  EXPECT_EQ(sums::queue::Add(&q), 0);
  EXPECT_EQ(sums::ErrorCode(), 0);
  EXPECT_EQ(sums::queue::Get(&q, 0), 30);
}

TEST(QueueOrders, SixteenOrdersThenLeastRecentlyUsedIsReplaced) {
  std::vector<FieldDescription> fields;
  for (int i = 0; i < 20; ++i) fields.push_back(DescribeField("F" + std::to_string(i), TypeCode::kByte));
  Queue q(0, fields);
  for (int r = 0; r < 10; ++r) {
    for (int f = 0; f < 20; ++f) q.Buffer()[f] = static_cast<uint8_t>((r * (f + 3)) % 7);
    ASSERT_EQ(q.Add(), 0);
  }
  // Fifteen keyed orders plus the insertion order reach the limit of 16.
  for (int f = 1; f <= 15; ++f) ASSERT_EQ(q.Sort({f}), 0);
  EXPECT_EQ(q.OrderCount(), 16);
  ASSERT_EQ(q.Sort({1}), 0);   // keep order {1} recently used
  ASSERT_EQ(q.Sort({16}), 0);  // replaces {2}, the least recently used
  EXPECT_EQ(q.OrderCount(), 16);
  for (int i = 1; i < 10; ++i) {
    std::vector<uint8_t> a(20), b(20);
    ASSERT_TRUE(q.ReadRecord(i, a.data()));
    ASSERT_TRUE(q.ReadRecord(i + 1, b.data()));
    // Byte 15 of each record is field 16, so records read in the current order must not decrease
    // in it.
    EXPECT_LE(a[15], b[15]);
  }
  // The evicted order is built again and replaces another, so the count stays at 16.
  ASSERT_EQ(q.Sort({2}), 0);  // comes back, rebuilt
  EXPECT_EQ(q.OrderCount(), 16);
}

}  // namespace
