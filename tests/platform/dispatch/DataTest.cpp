/*
 * Checks that immutable byte buffers are shared and not copied wherever possible, and that their
 * memory is released at the right time. Buffers are joined and sliced, and the addresses of their
 * pieces are compared to tell sharing from copying. Mapping gives contiguous bytes and makes a new
 * buffer only when there are several pieces. Joined buffers and slices keep the original bytes
 * alive, so the destructor waits for the last of them.
 */
#include "platform/dispatch/Data.h"

#include "tests/platform/dispatch/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace dispatch;
using dispatch::test::eventually;

namespace {

// Collects the pieces in order without mapping, so looking at the bytes does not itself join them.
// Returning true asks apply to go on to the next piece.
std::string bytesOf(const DataPtr& data)
{
    std::string out;
    data->apply([&](const void* p, std::size_t n) {
        out.append(static_cast<const char*>(p), n);
        return true;
    });
    return out;
}

} // namespace

TEST(Data, ConcatSharesPiecesAndMapCopiesOnlySeveral)
{
    static const char left[] = "head";
    static const char right[] = "payload";
    // The empty destructor matters: with one given, the static array is used in place, while a
    // null destructor would make a copy. Length 4 leaves out the terminating zero.
    auto a = Data::create(left, 4, nullptr, [] {});
    auto b = Data::create(right, 7, nullptr, [] {});
    auto joined = Data::concat(a, b);
    EXPECT_EQ(joined->size(), 11u);
    ASSERT_EQ(joined->pieces().size(), 2u);
    EXPECT_EQ(joined->pieces()[0].bytes, reinterpret_cast<const unsigned char*>(left));
    EXPECT_EQ(joined->pieces()[1].bytes, reinterpret_cast<const unsigned char*>(right));

    const void* buffer = nullptr;
    std::size_t size = 0;
    // The joined bytes belong to `mapped`, so `buffer` may be used only while that is held.
    auto mapped = joined->map(&buffer, &size);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), "headpayload");
    EXPECT_EQ(mapped->pieces().size(), 1u);

    // One piece: the same object, the same bytes.
    EXPECT_EQ(a->map(&buffer, &size), a);
    EXPECT_EQ(buffer, left);
    // Both out parameters are optional.
    EXPECT_EQ(mapped->map(nullptr, nullptr), mapped);

    // Null and empty add nothing.
    EXPECT_EQ(Data::concat(nullptr, a), a);
    EXPECT_EQ(Data::concat(a, Data::empty()), a);
    EXPECT_EQ(Data::concat(nullptr, nullptr)->size(), 0u);
    EXPECT_EQ(Data::empty()->map(&buffer, &size)->size(), 0u);
    // Even an empty mapping hands out a non-null pointer, with size 0.
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(Data, SubrangesShareBytesAndAdjacentOnesJoinIntoOnePiece)
{
    auto data = Data::concat(Data::copy("abcdef", 6), Data::copy("ghij", 4));
    struct Case {
        std::size_t offset, length;
        const char* expected;
    };
    // The pieces meet at offset 6, so 4+4 takes "ef" from one and "gh" from the other. A length
    // past the end is cut (6+100 gives 4 bytes), and a start at the end gives nothing.
    for (const Case& c : {Case{0, 10, "abcdefghij"}, Case{2, 3, "cde"}, Case{4, 4, "efgh"}, Case{6, 100, "ghij"},
                          Case{9, 1, "j"}, Case{10, 1, ""}, Case{3, 0, ""}})
        EXPECT_EQ(bytesOf(data->subrange(c.offset, c.length)), c.expected) << c.offset << "+" << c.length;

    auto straddling = data->subrange(4, 4);
    EXPECT_EQ(straddling->pieces().size(), 2u);
    EXPECT_EQ(straddling->pieces()[0].bytes, data->pieces()[0].bytes + 4);

    // Neighbouring slices of one buffer concatenate back into a single piece,
    // so mapping them copies nothing.
    auto whole = Data::copy("0123456789", 10);
    // The slices cover bytes 0-2, 3-6 and 7-9, each beginning where the last one ended.
    auto rejoined = Data::concat(Data::concat(whole->subrange(0, 3), whole->subrange(3, 4)), whole->subrange(7, 3));
    ASSERT_EQ(rejoined->pieces().size(), 1u);
    const void* buffer = nullptr;
    EXPECT_EQ(rejoined->map(&buffer, nullptr), rejoined);
    EXPECT_EQ(buffer, whole->pieces()[0].bytes);
}

TEST(Data, DestructorRunsOnItsQueueWhenTheLastReferenceGoes)
{
    auto queue = Queue::createSerial("data-destructor");
    auto* bytes = new char[5];
    std::memcpy(bytes, "hello", 5);
    std::atomic<int> runs{0};
    std::atomic<bool> onQueue{false};
    // The plain pointer q stays valid because the test's own `queue` outlives the data. `onQueue`
    // is set before `runs` is raised, so whoever sees the count can rely on the flag.
    auto data = Data::create(bytes, 5, queue, [&, bytes, q = queue.get()] {
        onQueue = q->isCurrent();
        delete[] bytes;
        runs.fetch_add(1);
    });
    auto joined = Data::concat(Data::copy("x", 1), data);
    auto tail = data->subrange(1, 4);
    data.reset();
    joined.reset();

    // Still referenced by `tail`: a round trip through the queue must not see it run.
    std::atomic<bool> flushed{false};
    // The queue is serial, so a destructor queued by the two resets above would have run before
    // this block.
    queue->async([&] { flushed = true; });
    ASSERT_TRUE(eventually([&] { return flushed.load(); }));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(bytesOf(tail), "ello");

    tail.reset();
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_TRUE(onQueue);
}

TEST(Data, CreateWithoutDestructorCopiesTheBytes)
{
    char bytes[] = "abc";
    auto data = Data::create(bytes, 3, nullptr, nullptr);
    // Changing the array afterwards shows that the buffer no longer depends on the caller's
    // memory.
    bytes[0] = 'z';
    EXPECT_EQ(bytesOf(data), "abc");
    EXPECT_NE(data->pieces()[0].bytes, reinterpret_cast<unsigned char*>(bytes));
}
