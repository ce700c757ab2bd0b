// CStreamQueue: the bounded queue of one stream (a watch's tag changes, or
// an alarm stream's alarms), from the receive thread to the one consumer on
// the event loop's thread, with its overflow policy:
//
// - kCoalesce: once full, only the newest item of each key (for a change,
//   its tag) is kept, in the order the keys first overflowed; everything
//   queued before came first, so each key's items still arrive in order,
//   its newest last.
// - kDropOldest: once full, the oldest item makes room.
// - kBlock: once full, the producer waits for room (holding back the
//   receive thread and, through TCP, the server).
//
// The producer takes the lock once per batch; the consumer takes a whole
// queue at a time (Next reads from it, TakeAll takes everything), and what
// it took counts against the bound until read. Nothing here knows of
// Python: the consumer is woken through SetWake's function, once per batch
// and only while it waits.
#ifndef QX_CHANGEQUEUE_H
#define QX_CHANGEQUEUE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RtAlarm.h"
#include "XVariant.h"

struct SChange {
    WORD pos = 0;  // the tag's position in its driver: the coalescing key
    XVariant value;
};

// An alarm with the texts its indexes name, looked up when it arrived.
struct SAlarmEntry {
    WORD pos = 0;  // unused: alarms have no key, and do not coalesce
    S2RtAlarm2 rec;
    std::string tag, type, group;
};

// Items in order: a vector read from a moving head, so that a queue
// swapped between producer and consumer keeps its storage and a steady
// flow allocates nothing.
template <class T>
class CFifo {
public:
    size_t Size() const { return m_v.size() - m_nHead; }
    bool Empty() const { return m_nHead == m_v.size(); }
    T& Front() { return m_v[m_nHead]; }
    T& operator[](size_t i) { return m_v[m_nHead + i]; }
    T& PushBack() {
        m_v.emplace_back();
        return m_v.back();
    }
    void PopFront();
    void Clear() {
        m_v.clear();
        m_nHead = 0;
    }
    void Swap(CFifo& other) {
        m_v.swap(other.m_v);
        std::swap(m_nHead, other.m_nHead);
    }
    // Appends other's items, copied.
    void Append(CFifo& other);

private:
    std::vector<T> m_v;
    size_t m_nHead = 0;
};

// What the Python type needs of a queue, whatever it holds.
class CStreamQueueBase {
public:
    enum EOverflow { kCoalesce, kDropOldest, kBlock };
    virtual ~CStreamQueueBase() {}
    // Ends it: the consumer still gets what is queued, unless bDiscard.
    virtual void Close(bool bDiscard) = 0;
    // Called with no lock held, on whichever thread queued or closed.
    virtual void SetWake(std::function<void()> wake) = 0;
    virtual size_t Size() = 0;
    bool Closed() const { return m_bClosed.load(std::memory_order_acquire); }
    size_t Coalesced() const { return m_nCoalesced.load(std::memory_order_relaxed); }
    size_t Dropped() const { return m_nDropped.load(std::memory_order_relaxed); }

protected:
    std::atomic<bool> m_bClosed{false};
    std::atomic<size_t> m_nCoalesced{0};
    std::atomic<size_t> m_nDropped{0};
};

template <class T>
class CStreamQueue : public CStreamQueueBase {
public:
    CStreamQueue(size_t nMax, EOverflow overflow) : m_nMax(nMax), m_overflow(overflow) {}

    // Producer (any one thread at a time). Queues n items, each filled in
    // by get(i, item, ctx); bGoOn is asked while a blocking put waits, so
    // that a connection that ends is not held up. False once closed.
    typedef void (*FGet)(size_t i, T& item, void* ctx);
    bool Put(size_t n, FGet get, void* ctx, const std::function<bool()>& bGoOn);

    // Consumer. Hands the next item to use and drops it; false when none
    // is queued: then, unless closed, the wake function is called once when
    // one is (or on close).
    bool Next(void (*use)(const T& item, void* ctx), void* ctx);
    // Moves everything queued to the end of out; false when none was.
    bool TakeAll(CFifo<T>& out);
    void Close(bool bDiscard) override;
    void SetWake(std::function<void()> wake) override;
    size_t Size() override;

private:
    size_t RoomLocked() const;
    void PutOneLocked(T& c, std::unique_lock<std::mutex>& lock, const std::function<bool()>& bGoOn);
    bool RefillLocked();
    void PopTaken();
    void LetProducerGoLocked();
    void WakeIfWaiting(std::unique_lock<std::mutex>& lock);

    const size_t m_nMax;
    const EOverflow m_overflow;
    std::mutex m_lock;
    std::condition_variable m_roomCv;
    CFifo<T> m_items;
    // Coalesce, once full: the newest item of each key, in first-seen order.
    CFifo<T> m_over;
    std::unordered_map<WORD, size_t> m_overAt;
    // The consumer's: taken a whole queue at a time. Read without the lock
    // except under kDropOldest, where the producer may drop from it.
    CFifo<T> m_taken;
    std::atomic<size_t> m_nTaken{0};  // m_taken's size, for the producer's room
    bool m_bWaiting = false;          // the consumer waits to be woken
    bool m_bBlocked = false;          // a producer waits for room
    std::atomic<bool> m_bBlockedHint{false};
    std::atomic<bool> m_bDiscard{false};  // the consumer drops what it took
    std::function<void()> m_wake;
};

typedef CFifo<SChange> CChangeFifo;
typedef CStreamQueue<SChange> CChangeQueue;
typedef CStreamQueue<SAlarmEntry> CAlarmQueue;

#endif  // QX_CHANGEQUEUE_H
