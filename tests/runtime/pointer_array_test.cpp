/*
 * Tests for PointerArray. The array grows through numbered size classes as elements are added, and
 * drops one class when removals reach a threshold. An array built with a release function passes
 * removed, replaced and leftover elements to it. Free empties the array and leaves it usable.
 * Growth whose memory reservation is refused ends the process with fatal error 501.
 */
#include "runtime/pointer_array.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "runtime/error.h"

namespace sums {
namespace {

// Makes distinct, non-null, 8-aligned pointer values that are never dereferenced. The i + 1 keeps
// index 0 from mapping to nullptr, which is what Get returns past the end; index 0 gives 8 and
// index 2 gives 24.
void* AsElement(std::size_t i) {
  return reinterpret_cast<void*>((i + 1) * 8);
}

TEST(PointerArray, GrowsThroughTheSizeClasses) {
  // Each case gives the number of elements added and the class and capacity that count must reach.
  // For example, 257 elements go past class 8's capacity of 256 and land in class 9 with room for
  // 1024.
  struct Case {
    std::size_t count;
    int size_class;
    std::size_t capacity;
  } cases[] = {{1, 1, 2},     {3, 2, 4},      {64, 6, 64},      {65, 7, 128},
               {256, 8, 256}, {257, 9, 1024}, {8193, 13, 16000}};
  for (const Case& c : cases) {
    PointerArray array;
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(array.Add(AsElement(i)));
    EXPECT_EQ(array.SizeClass(), c.size_class) << c.count;
    EXPECT_EQ(array.Capacity(), c.capacity) << c.count;
    // A stride of 97 samples indices across arrays of up to 8193 elements without reading every
    // one.
    for (std::size_t i = 0; i < c.count; i += 97) ASSERT_EQ(array.Get(i), AsElement(i)) << i;
    EXPECT_EQ(array.Get(c.count - 1), AsElement(c.count - 1));
    EXPECT_EQ(array.Get(c.count), nullptr);
  }
}

TEST(PointerArray, ShrinksOneClassAtTheThreshold) {
  // The cases come in pairs around each threshold. For class 7, removing from 49 leaves the class
  // unchanged, while removing from 48 drops it to 6.
  struct Case {
    int size_class;
    std::size_t count_before_removal;
    int class_after;
  } cases[] = {{7, 49, 7}, {7, 48, 6}, {8, 97, 8}, {8, 96, 7}, {9, 193, 9}, {9, 192, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.size_class) + " holding " +
                 std::to_string(c.count_before_removal));
    PointerArray array;
    // One past the capacity of the class below puts the array in the class;
    // removals down to the count under test stay above its threshold.
    const std::size_t grow_to = PointerArray::CapacityOfClass(c.size_class - 1) + 1;
    for (std::size_t i = 0; i < grow_to; ++i) array.Add(AsElement(i));
    while (array.Count() > c.count_before_removal) ASSERT_TRUE(array.Remove(array.Count() - 1));
    ASSERT_EQ(array.SizeClass(), c.size_class);
    // Removing index 0 instead of the last element makes every survivor shift, so the check below
    // also covers order across the move to smaller storage.
    ASSERT_TRUE(array.Remove(0));
    EXPECT_EQ(array.SizeClass(), c.class_after);
    EXPECT_EQ(array.Capacity(), PointerArray::CapacityOfClass(c.class_after));
    // The survivors moved down one place, in order, into the new storage.
    for (std::size_t i = 0; i < array.Count(); ++i) ASSERT_EQ(array.Get(i), AsElement(i + 1)) << i;
  }
}

TEST(PointerArray, SmallClassesNeverShrink) {
  PointerArray array;
  // By the first test, 64 elements lie in class 6. Emptying the array leaves it there, and Remove
  // on an empty array returns false.
  for (std::size_t i = 0; i < 64; ++i) array.Add(AsElement(i));
  while (array.Count() > 0) array.Remove(0);
  EXPECT_EQ(array.SizeClass(), 6);
  EXPECT_FALSE(array.Remove(0));
}

// Gathers, in call order, every element the release function receives. It is global because Record
// is passed as a plain function pointer.
std::vector<void*> g_released;
void Record(void* element) {
  g_released.push_back(element);
}

TEST(PointerArray, OwnedElementsAreReleasedOnce) {
  g_released.clear();
  {
    PointerArray array(Record);
    EXPECT_TRUE(array.OwnsElements());
    for (std::size_t i = 0; i < 5; ++i) array.Add(AsElement(i));
    EXPECT_TRUE(array.Remove(1));
    EXPECT_TRUE(array.Set(0, AsElement(10)));
    EXPECT_TRUE(array.Set(0, AsElement(10)));   // same element: nothing released
    EXPECT_FALSE(array.Set(4, AsElement(11)));  // out of range
    EXPECT_FALSE(array.Remove(4));
    // Only the removed element 1 and the element 0 replaced by Set have been released so far.
    EXPECT_EQ((std::vector<void*>{AsElement(1), AsElement(0)}), g_released);
  }  // destruction frees the rest
  // Destruction releases what is left in storage order: 10 at index 0, then 2, 3 and 4.
  EXPECT_EQ((std::vector<void*>{AsElement(1), AsElement(0), AsElement(10), AsElement(2), AsElement(3),
                                AsElement(4)}),
            g_released);

  g_released.clear();
  // A default-constructed array has no release function, so neither Remove nor Free hands anything
  // to Record. Free resets the count and the class to 0.
  PointerArray borrowed;
  borrowed.Add(AsElement(0));
  borrowed.Remove(0);
  borrowed.Add(AsElement(1));
  borrowed.Free();
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(borrowed.Count(), 0u);
  EXPECT_EQ(borrowed.SizeClass(), 0);
  EXPECT_TRUE(borrowed.Add(AsElement(2)));  // usable again after Free
}

// Installed as the reserve hook, it refuses every reservation request.
bool RefuseAll(std::size_t) {
  return false;
}
void PrintFatal(int code, const std::string& message) {
  std::fprintf(stderr, "fatal %d: %s\n", code, message.c_str());
}

TEST(PointerArrayDeathTest, FailedGrowthIsFatal501) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 2 and write the line PrintFatal formats for code 501 to stderr.
  EXPECT_EXIT(
      {
        SetFatalHandler(PrintFatal);
        PointerArray array;
        for (std::size_t i = 0; i < 4096; ++i) array.Add(AsElement(i));  // 32 KB: from an arena
        platform::SetReserveHook(RefuseAll);
        array.Add(nullptr);  // class 12 needs 64 KB: a large block, refused
      },
      ::testing::ExitedWithCode(2), "fatal 501: Internal error 01 : Out of memory in MIRARRAY!");
}

}  // namespace
}  // namespace sums
