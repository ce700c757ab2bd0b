// CChangeQueue: the bounded queue of one watch, from the receive thread to
// the one consumer on the event loop's thread, with its overflow policy:
//
// - kCoalesce: once full, only the newest change of each tag is kept, in
//   the order the tags first overflowed; everything queued before came
//   first, so each tag's changes still arrive in order, its newest last.
// - kDropOldest: once full, the oldest change makes room.
// - kBlock: once full, the producer waits for room (holding back the
//   receive thread and, through TCP, the server).
//
// The producer takes the lock once per batch; the consumer takes a whole
// queue at a time (Take), and its items count against the bound until
// read (Next). Nothing here knows of Python: the consumer is woken through
// SetWake's function, once per batch and only while it waits.
#ifndef QX_CHANGEQUEUE_H
#define QX_CHANGEQUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "XVariant.h"

struct SChange {
    WORD pos = 0;  // the tag's position in its driver: the coalescing key
    XVariant value;
};

// Changes in order: a vector read from a moving head, so that a queue
// swapped between producer and consumer keeps its storage and a steady
// flow allocates nothing.
class CChangeFifo {
public:
    size_t Size() const { return m_v.size() - m_nHead; }
    bool Empty() const { return m_nHead == m_v.size(); }
    SChange& Front() { return m_v[m_nHead]; }
    SChange& operator[](size_t i) { return m_v[m_nHead + i]; }
    SChange& PushBack() {
        m_v.emplace_back();
        return m_v.back();
    }
    void PopFront();
    void Clear() {
        m_v.clear();
        m_nHead = 0;
    }
    void Swap(CChangeFifo& other) {
        m_v.swap(other.m_v);
        std::swap(m_nHead, other.m_nHead);
    }
    // Appends other's changes, copied.
    void Append(CChangeFifo& other);

private:
    std::vector<SChange> m_v;
    size_t m_nHead = 0;
};

class CChangeQueue {
public:
    enum EOverflow { kCoalesce, kDropOldest, kBlock };

    CChangeQueue(size_t nMax, EOverflow overflow) : m_nMax(nMax), m_overflow(overflow) {}

    // Producer (any one thread at a time). Queues n changes, each filled in
    // by get(i, change, ctx); bGoOn is asked while a blocking put waits, so
    // that a connection that ends is not held up. False once closed.
    typedef void (*FGet)(size_t i, SChange& change, void* ctx);
    bool Put(size_t n, FGet get, void* ctx, const std::function<bool()>& bGoOn);

    // Consumer. Hands the next change to use and drops it; false when none
    // is queued: then, unless closed, the wake function is called once when
    // one is (or on close).
    bool Next(void (*use)(const SChange& change, void* ctx), void* ctx);
    // Moves everything queued to the end of out; false when none was.
    bool TakeAll(CChangeFifo& out);
    // Ends it: the consumer still gets what is queued, unless bDiscard.
    void Close(bool bDiscard);
    bool Closed() const { return m_bClosed.load(std::memory_order_acquire); }
    // Called with no lock held, on whichever thread queued or closed.
    void SetWake(std::function<void()> wake);

    size_t Size();
    size_t Coalesced() const { return m_nCoalesced.load(std::memory_order_relaxed); }
    size_t Dropped() const { return m_nDropped.load(std::memory_order_relaxed); }

private:
    size_t RoomLocked() const;
    void PutOneLocked(SChange& c, std::unique_lock<std::mutex>& lock,
                      const std::function<bool()>& bGoOn);
    bool RefillLocked();
    void PopTaken();
    void LetProducerGoLocked();
    void WakeIfWaiting(std::unique_lock<std::mutex>& lock);

    const size_t m_nMax;
    const EOverflow m_overflow;
    std::mutex m_lock;
    std::condition_variable m_roomCv;
    CChangeFifo m_items;
    // Coalesce, once full: the newest change of each tag, in first-seen order.
    CChangeFifo m_over;
    std::unordered_map<WORD, size_t> m_overAt;
    // The consumer's: taken a whole queue at a time. Read without the lock
    // except under kDropOldest, where the producer may drop from it.
    CChangeFifo m_taken;
    std::atomic<size_t> m_nTaken{0};  // m_taken's size, for the producer's room
    bool m_bWaiting = false;          // the consumer waits to be woken
    bool m_bBlocked = false;          // a producer waits for room
    std::atomic<bool> m_bBlockedHint{false};
    std::atomic<bool> m_bClosed{false};
    std::atomic<bool> m_bDiscard{false};  // the consumer drops what it took
    std::atomic<size_t> m_nCoalesced{0};
    std::atomic<size_t> m_nDropped{0};
    std::function<void()> m_wake;
};

#endif  // QX_CHANGEQUEUE_H
