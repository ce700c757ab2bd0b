/*
 * Implements a bounded queue between producer threads and one consuming thread, built on CFifo, a
 * vector read from a moving head index. Producers add to m_items while room lasts, and room counts
 * both m_items and m_taken, the batch the consumer has swapped out. When the queue is full, the
 * overflow mode decides what happens: coalesce into m_over keyed by pos, drop the oldest entry, or
 * block the producer until half the room is free. Next reads m_taken mostly without the lock and
 * refills it by swapping whole buffers. When Next finds nothing, it sets m_bWaiting so that the
 * next Put runs the wake function.
 */
#include "ChangeQueue.h"

#include <chrono>
#include <utility>

namespace {

// How often a producer waiting for room asks whether to go on.
const auto kBlockedCheck = std::chrono::milliseconds(50);

}  // namespace

template <class T>
void CFifo<T>::PopFront() {
    // Reading the last entry resets the FIFO. Otherwise the entries already read are erased once
    // at least 1024 were read and they make up half the vector: with 1500 entries that happens at
    // head 1024, with 4000 at head 2000.
    m_nHead++;
    if (m_nHead == m_v.size()) {
        Clear();
    } else if (m_nHead >= 1024 && m_nHead * 2 >= m_v.size()) {
        // Never drained (a queue kept full): what was read goes.
        m_v.erase(m_v.begin(), m_v.begin() + static_cast<ptrdiff_t>(m_nHead));
        m_nHead = 0;
    }
}

template <class T>
void CFifo<T>::Append(CFifo& other) {
    // An empty FIFO takes other's storage by swap instead of copying; Clear first drops entries
    // already read so the head starts at 0.
    if (Empty()) {
        Clear();
        Swap(other);
        return;
    }
    for (size_t i = 0; i < other.Size(); i++)
        PushBack() = other[i];
    other.Clear();
}

template <class T>
size_t CStreamQueue<T>::RoomLocked() const {
    // m_nTaken is read relaxed because the consumer may store it without the lock. With m_nMax
    // 100, 30 items and 50 taken, 20 places are left.
    const size_t used = m_items.Size() + m_nTaken.load(std::memory_order_relaxed);
    return used < m_nMax ? m_nMax - used : 0;
}

template <class T>
void CStreamQueue<T>::WakeIfWaiting(std::unique_lock<std::mutex>& lock) {
    if (!m_bWaiting) return;
    m_bWaiting = false;
    // m_bWaiting is cleared first so the consumer is woken once. The callback is copied and run
    // without the lock, so it can call into the queue without blocking on m_lock.
    std::function<void()> wake = m_wake;
    lock.unlock();
    if (wake) wake();
    lock.lock();
}

template <class T>
bool CStreamQueue<T>::Put(size_t n, FGet get, void* ctx, const std::function<bool()>& bGoOn) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (Closed()) return false;
    // The fast path applies only when nothing waits in m_over and all n entries fit, so new
    // entries never overtake older ones held in overflow.
    if (m_over.Empty() && n <= RoomLocked()) {
        for (size_t i = 0; i < n; i++)
            get(i, m_items.PushBack(), ctx);
    } else {
        T c;
        for (size_t i = 0; i < n && !Closed(); i++) {
            get(i, c, ctx);
            // get fills the reused c for each entry. A close while blocked ends the loop early,
            // and Put then returns false.
            PutOneLocked(c, lock, bGoOn);
        }
    }
    WakeIfWaiting(lock);
    return !Closed();
}

template <class T>
void CStreamQueue<T>::PutOneLocked(T& c, std::unique_lock<std::mutex>& lock,
                                   const std::function<bool()>& bGoOn) {
    switch (m_overflow) {
        case kCoalesce: {
            if (m_over.Empty() && RoomLocked() > 0) {
                m_items.PushBack() = c;
                return;
            }
            // m_overAt maps a pos to its index in m_over, so a newer change to the same pos
            // replaces the waiting one in place and keeps its place in the order; m_nCoalesced
            // counts these replacements.
            auto it = m_overAt.find(c.pos);
            if (it != m_overAt.end()) {
                m_over[it->second] = c;
                m_nCoalesced.fetch_add(1, std::memory_order_relaxed);
            } else {
                m_overAt.emplace(c.pos, m_over.Size());
                m_over.PushBack() = c;
            }
            return;
        }
        case kDropOldest:
            if (RoomLocked() == 0) {
                // What the consumer took but has not read came first.
                if (!m_taken.Empty()) {
                    m_taken.PopFront();
                    m_nTaken.store(m_taken.Size(), std::memory_order_relaxed);
                } else if (!m_items.Empty()) {
                    m_items.PopFront();
                }
                // Each push made while the queue is full costs exactly one older entry, which
                // m_nDropped counts.
                m_nDropped.fetch_add(1, std::memory_order_relaxed);
            }
            m_items.PushBack() = c;
            return;
        case kBlock:
            while (RoomLocked() == 0 && !Closed()) {
                WakeIfWaiting(lock);
                if (RoomLocked() > 0 || Closed()) break;
                if (!bGoOn()) return;  // given up: the connection ends
                m_bBlocked = true;
                // Sequentially consistent, as PopTaken's store and load: one
                // of the two sees the other's.
                m_bBlockedHint.store(true, std::memory_order_seq_cst);
                // The consumer's count is read again after the hint is published: if room appeared
                // in between, the loop retries instead of sleeping.
                if (m_nTaken.load(std::memory_order_seq_cst) + m_items.Size() < m_nMax) continue;
                // The timeout also limits how long a stop requested through bGoOn can go unnoticed
                // while waiting.
                m_roomCv.wait_for(lock, kBlockedCheck);
            }
            if (!Closed()) m_items.PushBack() = c;
            return;
    }
}

template <class T>
bool CStreamQueue<T>::RefillLocked() {
    // Called only with m_taken empty, so the swap hands over a whole buffer. m_items goes first
    // because m_over fills only while m_items is full, so its entries are newer. m_overAt is
    // cleared because its indices pointed into m_over.
    if (!m_items.Empty()) {
        m_items.Swap(m_taken);
    } else if (!m_over.Empty()) {
        m_over.Swap(m_taken);
        m_overAt.clear();
    } else {
        return false;
    }
    m_nTaken.store(m_taken.Size(), std::memory_order_relaxed);
    return true;
}

template <class T>
void CStreamQueue<T>::PopTaken() {
    m_taken.PopFront();
    const size_t n = m_taken.Size();
    // A blocked producer is let go once half the room is free, not item by
    // item; the lock taken when the taken items run out lets it go as well.
    if (m_overflow != kBlock || n != m_nMax / 2) {
        m_nTaken.store(n, std::memory_order_relaxed);
        return;
    }
    m_nTaken.store(n, std::memory_order_seq_cst);  // against the producer's hint
    if (m_bBlockedHint.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(m_lock);
        LetProducerGoLocked();
    }
}

template <class T>
void CStreamQueue<T>::LetProducerGoLocked() {
    if (!m_bBlocked) return;
    m_bBlocked = false;
    m_bBlockedHint.store(false, std::memory_order_relaxed);
    m_roomCv.notify_all();
}

template <class T>
bool CStreamQueue<T>::Next(void (*use)(const T& item, void* ctx), void* ctx) {
    // After a Close with discard, the consumer clears its own batch here, on its own thread.
    if (m_bDiscard.load(std::memory_order_relaxed) && !m_taken.Empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_taken.Clear();
        m_nTaken.store(0, std::memory_order_relaxed);
    }
    if (m_overflow == kDropOldest) {
        // The producer may drop from what was taken: every read is locked.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_taken.Empty() && !RefillLocked()) {
            LetProducerGoLocked();
            // The wake flag is armed only while the queue is open, since a closed queue has
            // nothing more to deliver.
            m_bWaiting = !Closed();
            return false;
        }
        use(m_taken.Front(), ctx);
        m_taken.PopFront();
        m_nTaken.store(m_taken.Size(), std::memory_order_relaxed);
        return true;
    }
    // In the other modes m_taken is read without the lock, which is taken only to refill it.
    if (m_taken.Empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        LetProducerGoLocked();
        if (!RefillLocked()) {
            m_bWaiting = !Closed();
            return false;
        }
    }
    use(m_taken.Front(), ctx);
    PopTaken();
    return true;
}

template <class T>
bool CStreamQueue<T>::TakeAll(CFifo<T>& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    // out receives the oldest entries first: the taken batch, then m_items, then the overflow.
    if (m_bDiscard.load(std::memory_order_relaxed)) m_taken.Clear();
    const size_t before = out.Size();
    out.Append(m_taken);
    out.Append(m_items);
    out.Append(m_over);
    m_overAt.clear();
    m_nTaken.store(0, std::memory_order_relaxed);
    LetProducerGoLocked();
    return out.Size() > before;
}

template <class T>
void CStreamQueue<T>::Close(bool bDiscard) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (Closed()) return;
    // Discarding clears the producer-side buffers now; m_taken belongs to the consumer and is
    // cleared by its next Next or TakeAll.
    if (bDiscard) {
        m_items.Clear();
        m_over.Clear();
        m_overAt.clear();
        m_bDiscard.store(true, std::memory_order_relaxed);  // m_taken is the consumer's
    }
    m_bClosed.store(true, std::memory_order_release);
    // Wakes any producer blocked for room and a waiting consumer, so both see the close.
    m_roomCv.notify_all();
    WakeIfWaiting(lock);
}

template <class T>
void CStreamQueue<T>::SetWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wake = std::move(wake);
}

template <class T>
size_t CStreamQueue<T>::Size() {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = m_items.Size() + m_over.Size();
    // After a discard, the taken entries no longer count even if the consumer has not cleared them
    // yet.
    if (!m_bDiscard.load(std::memory_order_relaxed)) n += m_nTaken.load(std::memory_order_relaxed);
    return n;
}

// The member templates are defined in this file, so each element type used by the queue is
// instantiated here.
template class CFifo<SChange>;
template class CFifo<SAlarmEntry>;
template class CStreamQueue<SChange>;
template class CStreamQueue<SAlarmEntry>;
