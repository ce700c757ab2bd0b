// The watch queue alone: its policies when full, the consumer's wake-up,
// and a blocked producer let go by room, by close or by its connection.
#include "ChangeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Put and ReadAll convert to and from this form, so expectations read as plain pairs.
typedef std::vector<std::pair<WORD, int>> Changes;  // (tag position, value)

bool Always() {
    return true;
}

// The queue calls this once per index i to fill change i from the vector behind ctx.
void FromVector(size_t i, SChange& c, void* ctx) {
    const Changes& v = *static_cast<const Changes*>(ctx);
    c.pos = v[i].first;
    c.value = XVariant(v[i].second);
}

// v is a by-value copy whose address stays valid for the whole Put; goOn is what a blocked Put
// consults, Always keeping it waiting.
bool Put(CChangeQueue& q, Changes v, bool (*goOn)() = Always) {
    return q.Put(v.size(), FromVector, &v, goOn);
}

// Reads lVal, so only integer values round-trip through these helpers.
void Append(const SChange& c, void* ctx) {
    static_cast<Changes*>(ctx)->emplace_back(c.pos, c.value.lVal);
}

// Next returns false once nothing remains, which ends the loop.
Changes ReadAll(CChangeQueue& q) {
    Changes out;
    while (q.Next(Append, &out)) {
    }
    return out;
}

const WORD a = 0, b = 1, c = 2;

// Capacity 3 fills with a1 b1 a2. Under kCoalesce the rest keep one entry per tag, c1 then a then
// b, with a4 replacing a3, the one coalesced. Under kDropOldest only the newest three stay, a3 b2
// a4, after four drops. Both orders of putting must agree.
TEST(ChangeQueue, PoliciesWhenFullInOnePutOrOneByOne) {
    const Changes in = {{a, 1}, {b, 1}, {a, 2}, {c, 1}, {a, 3}, {b, 2}, {a, 4}};
    struct {
        CChangeQueue::EOverflow overflow;
        Changes want;
        size_t coalesced, dropped;
    } cases[] = {
        // Before the overflow, in order; then the newest of each tag.
        {CChangeQueue::kCoalesce, {{a, 1}, {b, 1}, {a, 2}, {c, 1}, {a, 4}, {b, 2}}, 1, 0},
        {CChangeQueue::kDropOldest, {{a, 3}, {b, 2}, {a, 4}}, 0, 4},
    };
    for (const auto& k : cases) {
        for (bool bOneByOne : {false, true}) {
            SCOPED_TRACE(std::to_string(k.overflow) + (bOneByOne ? " one by one" : " in one put"));
            CChangeQueue q(3, k.overflow);
            if (bOneByOne) {
                for (const auto& ch : in)
                    ASSERT_TRUE(Put(q, {ch}));
            } else {
                ASSERT_TRUE(Put(q, in));
            }
            EXPECT_EQ(q.Size(), k.want.size());
            EXPECT_EQ(ReadAll(q), k.want);
            EXPECT_EQ(q.Coalesced(), k.coalesced);
            EXPECT_EQ(q.Dropped(), k.dropped);
        }
    }
}

TEST(ChangeQueue, TakenButUnreadCountsAndIsDroppedFirst) {
    CChangeQueue q(3, CChangeQueue::kDropOldest);
    Put(q, {{a, 1}, {a, 2}, {a, 3}});
    Changes got;
    ASSERT_TRUE(q.Next(Append, &got));  // takes all three, reads one
    Put(q, {{a, 4}, {a, 5}});           // room for one: 2 goes, the oldest
    EXPECT_EQ(q.Dropped(), 1u);
    // Taken-but-unread items still fill the queue: after reading a1, a2 and a3 hold two of three
    // places, so adding a4 and a5 drops a2.
    Changes rest = ReadAll(q);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, (Changes{{a, 1}, {a, 3}, {a, 4}, {a, 5}}));
}

// Capacity 2 holds a1 b1; then a2, b2, a3 coalesce per tag, a3 replacing a2, so b2 keeps its place
// after a3.
TEST(ChangeQueue, CoalesceKeepsEachTagInOrderAcrossTakeAll) {
    CChangeQueue q(2, CChangeQueue::kCoalesce);
    Put(q, {{a, 1}, {b, 1}, {a, 2}, {b, 2}, {a, 3}});
    CChangeFifo all;
    ASSERT_TRUE(q.TakeAll(all));
    Changes got;
    for (size_t i = 0; i < all.Size(); i++)
        Append(all[i], &got);
    EXPECT_EQ(got, (Changes{{a, 1}, {b, 1}, {a, 3}, {b, 2}}));
    EXPECT_EQ(q.Size(), 0u);
    // TakeAll moved everything out, so a second call finds nothing and returns false.
    EXPECT_FALSE(q.TakeAll(all));
}

// The wake hook fires only while a consumer waits, that is after a Next found the queue empty, and
// once for all puts until it reads again.
TEST(ChangeQueue, WakesAWaitingConsumerOncePerPut) {
    CChangeQueue q(10, CChangeQueue::kCoalesce);
    int wakes = 0;
    q.SetWake([&] { wakes++; });
    Put(q, {{a, 1}});
    EXPECT_EQ(wakes, 0);               // nobody waits
    EXPECT_EQ(ReadAll(q).size(), 1u);  // ends waiting
    Put(q, {{a, 2}, {a, 3}});
    Put(q, {{a, 4}});
    EXPECT_EQ(wakes, 1);
    ReadAll(q);
    q.Close(false);
    EXPECT_EQ(wakes, 2);  // the end wakes it too
}

TEST(ChangeQueue, CloseKeepsWhatIsQueuedUnlessDiscarded) {
    for (bool bDiscard : {false, true}) {
        CChangeQueue q(10, CChangeQueue::kBlock);
        Put(q, {{a, 1}, {a, 2}});
        Changes first;
        ASSERT_TRUE(q.Next(Append, &first));
        q.Close(bDiscard);
        // A closed queue refuses new puts in both modes; only what was queued differs.
        EXPECT_FALSE(Put(q, {{a, 3}}));
        EXPECT_TRUE(q.Closed());
        const Changes want = bDiscard ? Changes{} : Changes{{a, 2}};
        EXPECT_EQ(ReadAll(q), want);
    }
}

// A producer held by a full queue, on a thread of its own; every wait is bounded.
struct SBlocked {
    // Capacity 2 with kBlock, so any put of more than two changes holds its thread.
    CChangeQueue q{2, CChangeQueue::kBlock};
    std::future<bool> put;
    void Start(int n, bool (*goOn)() = Always) {
        Changes v;
        for (int i = 0; i < n; i++)
            v.emplace_back(a, i);
        put = std::async(std::launch::async, [this, v, goOn] { return Put(q, v, goOn); });
    }
    // True when the put is still pending after 100 ms, meaning it is blocked.
    bool Held() {
        return put.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    }
    bool Done() { return put.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

TEST(ChangeQueue, BlockHoldsTheProducerUntilThereIsRoom) {
    SBlocked p;
    p.Start(50);
    ASSERT_TRUE(p.Held());
    EXPECT_EQ(p.q.Size(), 2u);  // held back, nothing lost
    Changes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling with 1 ms pauses frees room two at a time; order by value and zero drops show
    // nothing was lost or reordered.
    while (got.size() < 50 && std::chrono::steady_clock::now() < deadline) {
        if (!p.q.Next(Append, &got)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(p.Done());
    EXPECT_TRUE(p.put.get());
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(got[i].second, i);
    EXPECT_EQ(p.q.Dropped(), 0u);
}

// goOn is a plain function pointer, so the lambda cannot capture and reads this global instead.
std::atomic<bool> g_bGoOn{true};

TEST(ChangeQueue, ABlockedProducerIsLetGoByCloseOrItsConnection) {
    {
        SBlocked p;
        p.Start(5);
        ASSERT_TRUE(p.Held());
        p.q.Close(false);
        ASSERT_TRUE(p.Done());
        // Close releases the blocked producer, and the put reports false.
        EXPECT_FALSE(p.put.get());
    }
    {
        SBlocked p;
        p.Start(5, [] { return g_bGoOn.load(); });
        ASSERT_TRUE(p.Held());
        g_bGoOn = false;  // the connection ends
        ASSERT_TRUE(p.Done());
        // A producer released by goOn leaves the two changes already queued readable.
        EXPECT_EQ(ReadAll(p.q).size(), 2u);
    }
}

}  // namespace
