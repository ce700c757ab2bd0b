/*
 * Runs a TCP simulator of the server. One accept thread starts a thread per connection, and that
 * connection's first packet decides its role: '7' makes it a request connection and '8' makes it a
 * notification connection. A request connection registers its client id, and a later '8' handshake
 * carrying the same id pairs a notification connection with it; tag changes and alarms are pushed
 * through that connection. Request bytes are buffered and passed to the protocol handlers, with
 * the faults in m_faults applied per request and statistics kept for callers to query. A tick
 * thread advances simulated tags and pushes their changes. m_lock guards shared state, and each
 * connection's sendLock serializes writes.
 */
#include "SimServer.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ByteOrder.h"
#include "SimNotify.h"
#include "SockOs.h"

// One connection, shared through shared_ptr by m_conns, its own thread and any notification target
// list, so a snapshot taken under m_lock stays valid after the lock is released.
struct CSimServer::SConn {
    SOCKET fd = INVALID_SOCKET;  // closed: INVALID_SOCKET; changed under sendLock and m_lock
    bool bNotify = false;        // a paired notification connection
    bool bDone = false;          // its thread has finished and may be joined
    std::string peer;            // the client's address:port
    std::thread thread;
    std::mutex sendLock;  // one writer at a time on fd
};

namespace {

// Loops because a send may take only part of the buffer. Returns false on an error or a zero-byte
// send, with an unknown amount already written.
bool SendAllFd(SOCKET fd, const char* p, size_t n) {
    while (n > 0) {
        int r = SockSend(fd, p, static_cast<int>(n), 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// A tag load failure is only recorded here; Start reports it and refuses to listen.
CSimServer::CSimServer(const SSimProject& prj) : m_prj(prj), m_alarms(prj) {
    m_tags.Load(prj.drivers, m_tagsError);
}

CSimServer::~CSimServer() {
    Stop();
}

// On success the accept and tick threads run until Stop. When nPort is 0, m_nPort receives the
// port the system chose.
bool CSimServer::Start(uint16_t nPort, std::string* err, const char* szAddr) {
    if (!m_tagsError.empty()) {
        if (err) *err = m_tagsError;
        return false;
    }
    SOCKET fd = SockOpen(SOCK_STREAM);
    if (fd == INVALID_SOCKET) {
        if (err) *err = "no socket: " + SockErrorText(SockLastError());
        return false;
    }
    SockSetReuse(fd);
    sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(nPort);
    if (inet_pton(AF_INET, szAddr, &in.sin_addr) != 1) {
        if (err) *err = std::string("not an IPv4 address: ") + szAddr;
        SockClose(fd);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd, 64) != 0) {
        if (err) {
            *err = "cannot listen on " + std::string(szAddr) + ":" + std::to_string(nPort) + ": " +
                   SockErrorText(SockLastError());
        }
        SockClose(fd);
        return false;
    }
    // Reads back the bound address so that a port of 0 yields the real port in m_nPort.
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    m_nPort = ntohs(in.sin_port);
    m_listenFd = fd;
    m_acceptThread = std::thread(&CSimServer::AcceptLoop, this);
    m_tickThread = std::thread(&CSimServer::TickLoop, this);
    return true;
}

// Returns at once if already stopped or never started. Every connection is shut down while m_lock
// is held, so each thread's blocking recv returns and the thread runs Finish.
void CSimServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bStop || m_listenFd == INVALID_SOCKET) return;
        m_bStop = true;
        for (auto& c : m_conns) {
            if (c->fd != INVALID_SOCKET) SockShutdown(c->fd);
        }
    }
    // Wakes accept: the shutdown on Linux, the close on Windows. The accept
    // loop looks at m_bStop before it uses the handle again.
    SockShutdown(m_listenFd);
    SockClose(m_listenFd);
    m_acceptThread.join();
    // Wakes the tick thread from its 10 ms wait so that it sees m_bStop at once.
    m_changed.notify_all();
    m_tickThread.join();
    // No thread is added once m_bStop is set.
    for (auto& c : m_conns)
        c->thread.join();
    m_conns.clear();
    m_listenFd = INVALID_SOCKET;
}

// Prefixes each message with the client's address:port, which is only filled in when logging was
// on at accept time.
void CSimServer::Log(const std::shared_ptr<SConn>& conn, const std::string& what) const {
    if (m_log) m_log(conn->peer + ": " + what);
}

// Logs a one-line summary of a request already handled. count is the little-endian 16-bit value
// after the code byte, which is meaningful for 'b', 'H' and 'g' requests only.
void CSimServer::LogRequest(const std::shared_ptr<SConn>& conn, const BYTE* p, size_t n,
                            const std::string& reply) const {
    if (!m_log || n == 0) return;
    const unsigned count = n >= 3 ? GetLE16(p + 1) : 0;
    std::string text(reinterpret_cast<const char*>(p + 1), n - 1);
    switch (p[0]) {
        case '9': {
            std::string user = text.substr(0, text.find('\0'));
            // Only a reply whose first byte is '9' counts as an accepted login.
            const bool bOk = !reply.empty() && reply[0] == '9';
            Log(conn, std::string("login ") + (bOk ? "accepted" : "refused") + " for user '" +
                          std::string(CT2UTF8(user.c_str())) + "'");
            return;
        }
        case '4':
            Log(conn, "file " + text.substr(0, text.find('\r')) + " requested");
            return;
        case 'b':
            Log(conn, "advise of " + std::to_string(count) + " tags");
            return;
        case 'H':
            Log(conn, "read of " + std::to_string(count) + " tags");
            return;
        case 'g':
            Log(conn, "write of " + std::to_string(count) + " values");
            return;
        case 'L':
            Log(conn, "name lookup");
            return;
        case 'n':
            Log(conn, "alarm subscription");
            return;
        case 'd':
            Log(conn, "unadvise");
            return;
        default:
            Log(conn, std::string("request '") + static_cast<char>(p[0]) + "'");
    }
}

// Takes sendLock before m_lock. NotifyChanged and PushAlarms release m_lock before they take a
// sendLock, so they never hold both in the other order. fd becomes INVALID_SOCKET while both locks
// are held, so a writer holding either lock sees a stable value.
void CSimServer::Finish(const std::shared_ptr<SConn>& conn) {
    Log(conn, conn->bNotify ? "notification connection closed" : "connection closed");
    std::lock_guard<std::mutex> send(conn->sendLock);
    std::lock_guard<std::mutex> lock(m_lock);
    SockClose(conn->fd);
    conn->fd = INVALID_SOCKET;
    // Only a connection counted in m_nPaired is uncounted, so a connection that never paired
    // leaves the count alone.
    if (conn->bNotify) {
        conn->bNotify = false;
        m_nPaired--;
    }
    // Set last, while m_lock is held. ReapFinished then only waits for the thread to return from
    // Serve, and that needs no further lock.
    conn->bDone = true;
    // Wakes WaitForClients, because m_nPaired may have dropped.
    m_changed.notify_all();
}

// Called with m_lock held. Joins and drops connections whose threads have finished, so m_conns
// does not grow with every closed client.
void CSimServer::ReapFinished() {
    for (auto it = m_conns.begin(); it != m_conns.end();) {
        if ((*it)->bDone) {
            (*it)->thread.join();
            it = m_conns.erase(it);
        } else {
            ++it;
        }
    }
}

void CSimServer::AcceptLoop() {
    for (;;) {
        // SockLastError is read before locking, so nothing done under the lock can change it.
        SOCKET fd = SockAccept(m_listenFd, nullptr);
        const int err = SockLastError();
        std::lock_guard<std::mutex> lock(m_lock);
        // A socket accepted during shutdown is closed at once, because no thread may be added once
        // m_bStop is set.
        if (m_bStop) {
            if (fd != INVALID_SOCKET) SockClose(fd);
            return;
        }
        if (fd == INVALID_SOCKET) {
            // An aborted accept is retried. Any other failure ends the loop and new connections
            // are no longer accepted.
            if (SockErrorIsAborted(err)) continue;
            return;
        }
        int on = 1;
        // Disables Nagle's algorithm so that small replies go out without delay.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        ReapFinished();
        m_nAccepted++;
        auto conn = std::make_shared<SConn>();
        conn->fd = fd;
        if (m_log) {
            sockaddr_in in;
            socklen_t len = sizeof in;
            char ip[INET_ADDRSTRLEN] = "?";
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&in), &len) == 0)
                inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
            conn->peer = std::string(ip) + ":" + std::to_string(ntohs(in.sin_port));
        }
        m_conns.push_back(conn);
        conn->thread = std::thread(&CSimServer::Serve, this, conn);
    }
}

// Reads at most 512 bytes for the first packet. A packet that starts with neither '7' nor '8', or
// that does not parse, closes the connection without a reply.
void CSimServer::Serve(std::shared_ptr<SConn> conn) {
    BYTE buf[512];
    int n = SockRecv(conn->fd, buf, sizeof buf, 0);
    SFirstPacket first;
    SSecondPacket second;
    if (n > 0 && buf[0] == '7' && ParseFirstPacket(buf, static_cast<size_t>(n), first)) {
        ServeRequests(conn, first);
    } else if (n > 0 && buf[0] == '8' && ParseSecondPacket(buf, static_cast<size_t>(n), second)) {
        ServeNotify(conn, second);
    }
    Finish(conn);
}

// Answers the first packet as m_faults dictates, then serves requests until the client leaves or a
// handler returns -1.
void CSimServer::ServeRequests(std::shared_ptr<SConn> conn, const SFirstPacket& first) {
    SSimFaults faults;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        faults = m_faults;
        if (first.bExtended) m_lastTarget = first.text;
    }
    std::string reply;
    switch (faults.first) {
        case SSimFaults::kAccept:
            reply = "7";
            break;
        case SSimFaults::kRefuse:
            reply = "0";
            break;
        case SSimFaults::kRedirect:
            reply = BuildRedirect(faults.redirectIp, faults.redirectPort);
            break;
        case SSimFaults::kGarbage:
            reply = "x";
            break;
        // No reply at all. Serve then closes the connection.
        case SSimFaults::kSilent:
            return;
    }
    if (faults.first == SSimFaults::kAccept) {
        // Known before the accept goes out: the client opens its
        // notification connection as soon as it reads it.
        std::lock_guard<std::mutex> lock(m_lock);
        // The id is registered before the accept is sent, so a client that opens its notification
        // connection at once is already known to ServeNotify.
        m_pendingIds[first.id] = true;
        m_clients[first.id] = SClient();
    }
    // A failed send or any non-accept answer removes the id again, so a later '8' packet with it
    // is refused.
    if (!SendAllFd(conn->fd, reply.data(), reply.size()) || faults.first != SSimFaults::kAccept) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pendingIds.erase(first.id);
        m_clients.erase(first.id);
        return;
    }
    // Removes this client's entry on every return from here on, so NotifyChanged stops targeting
    // it.
    struct Forget {
        CSimServer* s;
        std::string id;
        ~Forget() {
            std::lock_guard<std::mutex> lock(s->m_lock);
            s->m_clients.erase(id);
        }
    } forget{this, first.id};

    SSimSession session;
    session.prj = &m_prj;
    session.tags = &m_tags;
    session.alarms = &m_alarms;
    session.nLoginReply = faults.loginReply;
    session.bPacing = faults.bPacing;
    std::string held;
    BYTE buf[4096];
    for (;;) {
        int n = SockRecv(conn->fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        held.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        // Several requests may arrive in one recv, and one request may span several recvs. held
        // keeps the unused bytes between rounds.
        while (!held.empty()) {
            const BYTE* p = reinterpret_cast<const BYTE*>(held.data());
            SimRequestHandler handler = FindRequestHandler(p[0]);
            if (handler == nullptr) {
                // Discarding everything held also drops any valid requests queued behind the
                // unknown byte.
                held.clear();  // unknown request: nothing sensible to answer
                break;
            }
            bool bRefuse = false;
            {
                // Faults set while the client is connected count from its next request.
                std::lock_guard<std::mutex> lock(m_lock);
                faults = m_faults;
                if (p[0] == '9' && m_nRefuseLogins > 0) {
                    m_nRefuseLogins--;
                    bRefuse = true;
                }
            }
            // A pending forced refusal overrides the configured login reply with '0'. Each '9'
            // request uses up one refusal, whichever connection sends it.
            session.nLoginReply = bRefuse ? '0' : faults.loginReply;
            session.bPacing = faults.bPacing;
            session.bChkSize = faults.bChkSize;
            session.maxChunk = faults.maxChunk;
            std::string out;
            BYTE code = p[0];
            long used = handler(session, p, held.size(), out);
            // 0 means the request is not complete yet, so the loop waits for more bytes with held
            // unchanged.
            if (used == 0) break;
            if (used < 0) return;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // The count is checked before it is incremented. With rawReplyAfter 2, the first
                // and second requests of that code get normal replies and the third and later ones
                // get rawReply.
                if (faults.rawReplyCode != 0 && code == faults.rawReplyCode &&
                    m_requestCounts[code] >= faults.rawReplyAfter) {
                    out = faults.rawReply;
                }
                m_requestCounts[code]++;
                m_maxRequestLen[code] = std::max(m_maxRequestLen[code], static_cast<size_t>(used));
                m_lastRequest[code].assign(held, 0, static_cast<size_t>(used));
                // Copies the session's subscriptions into m_clients, where NotifyChanged and
                // PushAlarms read them under m_lock.
                m_clients[first.id].advised = session.advised;
                m_clients[first.id].bAlarms = session.bAlarms;
                m_acks.insert(m_acks.end(), session.recvSizes.begin(), session.recvSizes.end());
                session.recvSizes.clear();
            }
            LogRequest(conn, p, static_cast<size_t>(used), out);
            // The delay falls before the reply is sent, so the client sees a slow login answer.
            if (code == '9' && faults.loginDelayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.loginDelayMs));
            }
            // Written tags are pushed to subscribers before this request's own reply goes out.
            if (!session.changed.empty()) {
                NotifyChanged(session.changed);
                session.changed.clear();
            }
            // Removed before streaming so that ReadAck, which reads from held, finds only bytes
            // sent after this request.
            held.erase(0, static_cast<size_t>(used));
            if (session.transfer.bActive) {
                // The header goes out with the first bytes of the body.
                session.transfer.bActive = false;
                if (!StreamBody(conn, session.transfer, out, faults.dropAfterBody, held)) return;
                continue;
            }
            std::lock_guard<std::mutex> lock(conn->sendLock);
            if (!out.empty() && !SendAllFd(conn->fd, out.data(), out.size())) return;
        }
    }
}

// Sends a file body after its header. With pacing, the first window counts
// the header too, and after each window the client's acknowledgement
// ("4Hello" + the bytes it got, in hex, and a NUL) is awaited before more.
bool CSimServer::StreamBody(const std::shared_ptr<SConn>& conn, const SSimTransfer& x,
                            const std::string& header, int64_t dropAfter, std::string& held) {
    // Any failure, including a drop forced by dropAfter, returns false, and ServeRequests then
    // ends the connection.
    FILE* f = fopen(x.path.c_str(), "rb");
    if (f == nullptr) return false;
    fseeko(f, static_cast<off_t>(x.offset), SEEK_SET);
    uint64_t nLeft = x.length, nSentBody = 0;
    uint64_t nWindow = kHelloWindowBytes, nInWindow = header.size();
    std::vector<char> chunk(65536);
    bool ok = true;
    std::string pending = header;  // sent with the first chunk
    // With an empty body the loop never runs, so the header is sent on its own.
    if (nLeft == 0) {
        std::lock_guard<std::mutex> lock(conn->sendLock);
        ok = SendAllFd(conn->fd, pending.data(), pending.size());
    }
    while (ok && nLeft > 0) {
        if (x.bHello && nInWindow >= nWindow) {
            ok = ReadAck(conn, held);
            nInWindow = 0;
            // Each acknowledgement shrinks the window by 10240 bytes, with a floor of 8192. For
            // example, 25000 becomes 14760 and then 4520, which is raised to 8192; after that it
            // stays at 8192 because it is no longer above 10240. A window of exactly 10240 stays
            // at 10240.
            if (nWindow > 10240) nWindow -= 10240;
            if (nWindow < 8192) nWindow = 8192;
            // A failed ReadAck leaves ok false, and the loop condition then ends the transfer.
            continue;
        }
        uint64_t n = std::min<uint64_t>(nLeft, chunk.size());
        if (x.bHello) n = std::min<uint64_t>(n, nWindow - nInWindow);
        // With dropAfter set to 0 or more, at most that many body bytes are sent before the
        // transfer stops short.
        if (dropAfter >= 0) {
            if (nSentBody >= static_cast<uint64_t>(dropAfter)) break;
            n = std::min<uint64_t>(n, static_cast<uint64_t>(dropAfter) - nSentBody);
        }
        // A short read, for example from a file that shrank after the stat, stops the transfer
        // with bytes still left.
        if (fread(chunk.data(), 1, n, f) != n) break;
        pending.append(chunk.data(), n);
        std::lock_guard<std::mutex> lock(conn->sendLock);
        ok = SendAllFd(conn->fd, pending.data(), pending.size());
        pending.clear();
        nLeft -= n;
        nSentBody += n;
        nInWindow += n;
    }
    fclose(f);
    return ok && nLeft == 0;  // a dropped transfer ends the connection
}

// Reads one NUL-terminated acknowledgement, first from held and then from the socket. Bytes after
// the NUL stay in held for the next request.
bool CSimServer::ReadAck(const std::shared_ptr<SConn>& conn, std::string& held) {
    for (;;) {
        size_t nul = held.find('\0');
        if (nul != std::string::npos) {
            std::string ack = held.substr(0, nul);
            held.erase(0, nul + 1);
            // Needs a code byte, "Hello" and at least one hex digit. The first byte itself is not
            // checked.
            if (ack.size() < 7 || ack.compare(1, 5, "Hello") != 0) return false;
            std::lock_guard<std::mutex> lock(m_lock);
            m_acks.push_back(static_cast<uint32_t>(strtoul(ack.c_str() + 6, nullptr, 16)));
            return true;
        }
        // More than 64 bytes without a NUL counts as a bad acknowledgement.
        if (held.size() > 64) return false;
        char buf[64];
        int n = SockRecv(conn->fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        held.append(buf, static_cast<size_t>(n));
    }
}

// Answers the '8' handshake. Only an id registered by an accepted '7' connection can pair, and
// erasing it lets each accept pair at most once.
void CSimServer::ServeNotify(std::shared_ptr<SConn> conn, const SSecondPacket& second) {
    SSimFaults faults;
    bool bKnown;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        faults = m_faults;
        bKnown = m_pendingIds.erase(second.id) > 0;
        m_lastSecond = second;
    }
    std::string reply;
    if (!bKnown || faults.second == SSimFaults::kRefuse2) {
        reply = BuildSecondRefusal();
    } else {
        reply = BuildSecondReply(m_prj, faults.second == SSimFaults::kShort2);
    }
    {
        std::lock_guard<std::mutex> lock(conn->sendLock);
        if (!SendAllFd(conn->fd, reply.data(), reply.size())) return;
    }
    // A refusal or short reply is sent and the connection is then closed without pairing.
    if (!bKnown || faults.second != SSimFaults::kAccept2) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under m_lock, so Push, CloseNotify and Finish see a consistent bNotify and
        // m_nPaired.
        conn->bNotify = true;
        m_nPaired++;
        auto it = m_clients.find(second.id);
        if (it != m_clients.end()) it->second.notify = conn;
    }
    m_changed.notify_all();
    Log(conn, "connection paired");
    // The client only reads here; a read returning means it has gone.
    BYTE buf[256];
    while (SockRecv(conn->fd, buf, sizeof buf, 0) > 0) {
    }
}

void CSimServer::SetFaults(const SSimFaults& faults) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults = faults;
}

// Waits until at least n notification connections are paired. Returns false only if the timeout
// ends first.
bool CSimServer::WaitForClients(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_nPaired >= n; });
}

size_t CSimServer::ClientCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nPaired;
}

// Sends bytes to every paired notification connection in pieces whose sizes come from chunks.
// After the listed sizes are used up, the rest goes in one piece, and each piece is capped at what
// remains. For example, 10 bytes with chunks {3, 4} go out as 3, 4 and 3 bytes.
bool CSimServer::Push(const std::string& bytes, const std::vector<size_t>& chunks, int gapMs) {
    // A snapshot is taken under m_lock so that the sends, which may block, run without m_lock.
    std::vector<std::shared_ptr<SConn>> targets;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& c : m_conns) {
            if (c->bNotify) targets.push_back(c);
        }
    }
    // With no paired client, nothing is sent and the result is false.
    if (targets.empty()) return false;
    bool ok = true;
    size_t pos = 0, i = 0;
    while (pos < bytes.size()) {
        size_t n = i < chunks.size() ? chunks[i] : bytes.size() - pos;
        if (n > bytes.size() - pos) n = bytes.size() - pos;
        for (auto& c : targets) {
            std::lock_guard<std::mutex> lock(c->sendLock);
            // ok is placed last, so a failure on one target still lets the others receive the
            // bytes. The result is false if any target was closed or failed.
            ok = c->fd != INVALID_SOCKET && SendAllFd(c->fd, bytes.data() + pos, n) && ok;
        }
        pos += n;
        i++;
        // The pause falls between pieces only, never after the last one.
        if (gapMs > 0 && pos < bytes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
    }
    return ok;
}

// Shutting down each paired notification connection makes its recv loop in ServeNotify return, and
// its thread then runs Finish.
void CSimServer::CloseNotify() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& c : m_conns) {
        if (c->bNotify && c->fd != INVALID_SOCKET) SockShutdown(c->fd);
    }
}

void CSimServer::DropAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& c : m_conns) {
        if (c->fd != INVALID_SOCKET) SockShutdown(c->fd);
    }
}

// The count is shared by all connections. Each later login request uses one until it reaches zero.
void CSimServer::RefuseLogins(size_t n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nRefuseLogins = n;
}

// Sends each changed tag's current value to the clients that advised it, then pushes any alarm
// events the new value raises or ends.
void CSimServer::NotifyChanged(const std::vector<SimTagKey>& keys) {
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    for (SimTagKey key : keys) {
        XVariant v;
        // A key whose tag can no longer be read is skipped, and its alarms are not evaluated.
        if (!m_tags.Get(key >> 16, key & 0xFFFF, v)) continue;
        std::string msg = SimTagMsg(key >> 16, key & 0xFFFF, v);
        std::vector<std::shared_ptr<SConn>> targets;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& c : m_clients) {
                if (c.second.notify && c.second.advised.count(key))
                    targets.push_back(c.second.notify);
            }
        }
        for (auto& c : targets) {
            std::lock_guard<std::mutex> lock(c->sendLock);
            if (c->fd != INVALID_SOCKET) SendAllFd(c->fd, msg.data(), msg.size());
        }
        // The value first, then what it raised or ended.
        if (v.vt != VT_BSTR) PushAlarms(m_alarms.OnValue(key, v.ToDouble(), now));
    }
}

// Each event goes to every paired client that has subscribed to alarms with 'n'. Targets are
// collected under m_lock and sent to outside it.
void CSimServer::PushAlarms(const std::vector<SSimAlarmEvent>& events) {
    for (const SSimAlarmEvent& ev : events) {
        BYTE rec[kRtAlarmLen];
        EncodeRtAlarm(ev.alarm, rec);
        std::string msg = SimServerMsg(ev.type, 0, 0, "", rec);
        std::vector<std::shared_ptr<SConn>> targets;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& c : m_clients) {
                if (c.second.notify && c.second.bAlarms) targets.push_back(c.second.notify);
            }
        }
        for (auto& c : targets) {
            std::lock_guard<std::mutex> lock(c->sendLock);
            if (c->fd != INVALID_SOCKET) SendAllFd(c->fd, msg.data(), msg.size());
        }
    }
}

// Records the alarm, then pushes it as an event whose type field keeps its default value.
void CSimServer::RaiseAlarm(const S2RtAlarm2& alarm) {
    m_alarms.Raise(alarm);
    SSimAlarmEvent ev;
    ev.alarm = alarm;
    PushAlarms({ev});
}

size_t CSimServer::AlarmClients() const {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (auto& c : m_clients)
        n += c.second.bAlarms ? 1 : 0;
    return n;
}

// Wakes every 10 ms, or sooner when m_changed is notified, and passes the milliseconds since the
// thread started to the tag simulation. m_lock is released during the tick because NotifyChanged
// takes it.
void CSimServer::TickLoop() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bStop) {
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
        if (m_bStop) break;
        lock.unlock();
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        std::vector<SimTagKey> changed = m_tags.Tick(now);
        if (!changed.empty()) NotifyChanged(changed);
        lock.lock();
    }
}

// Only a successful set notifies, and then only clients that advised this tag.
bool CSimServer::SetTag(uint16_t id, uint16_t pos, const XVariant& value) {
    if (!m_tags.Set(id, pos, value)) return false;
    NotifyChanged({MakeTagKey(id, pos)});
    return true;
}

bool CSimServer::GetTag(uint16_t id, uint16_t pos, XVariant& value) const {
    return m_tags.Get(id, pos, value);
}

std::vector<uint32_t> CSimServer::Acks() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_acks;
}

size_t CSimServer::MaxRequestLen(BYTE code) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_maxRequestLen.find(code);
    return it == m_maxRequestLen.end() ? 0 : it->second;
}

size_t CSimServer::AcceptCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nAccepted;
}

size_t CSimServer::RequestCount(BYTE code) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_requestCounts.find(code);
    return it == m_requestCounts.end() ? 0 : it->second;
}

SSecondPacket CSimServer::LastSecondPacket() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastSecond;
}

std::string CSimServer::LastTarget() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastTarget;
}

std::string CSimServer::LastRequest(BYTE code) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_lastRequest.find(code);
    return it == m_lastRequest.end() ? std::string() : it->second;
}

// The names are converted with CUTF82T before they are compared with the project's driver names.
// The first driver with a matching name decides the result, and a position of 0xFFFF there means
// the tag is not found.
bool CSimServer::FindTag(const std::string& drv, const std::string& tag, uint16_t& id,
                         uint16_t& pos) const {
    const std::string gbDrv = CUTF82T(drv.c_str()), gbTag = CUTF82T(tag.c_str());
    for (const SSimDriver& d : m_prj.drivers) {
        if (d.name != gbDrv) continue;
        pos = m_tags.Find(d.id, gbTag);
        id = d.id;
        return pos != 0xFFFF;
    }
    return false;
}
