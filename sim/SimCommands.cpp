/*
 * Runs the simulator's line commands. RunSimCommand splits a line into words, checks them, calls
 * the matching CSimServer method, and answers "ok[ RESULT]" or "error: WHY" as kSimCommandHelp
 * describes. Hex and Unhex carry raw bytes in and out of these text lines. Storm encodes many tag
 * changes straight into large pushes. RawListen opens a separate loopback port served by detached
 * threads that never touch the server.
 */
#include "SimCommands.h"

#include <thread>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "ByteOrder.h"
#include "SimNotify.h"
#include "SockOs.h"
#include "SyncSocket.h"

const char kSimCommandHelp[] =
    "Commands (--commands), one a line on standard input, each answered with\n"
    "one line on standard output, 'ok[ RESULT]' or 'error: WHY':\n"
    "  set DRIVER TAG VALUE       set a tag as a write would (VALUE: rest of line)\n"
    "  storm DRIVER TAG COUNT     push COUNT changes of the tag (values 0, 1, ...)\n"
    "                             in large writes, to clients that advised it or not\n"
    "  alarm TID TYPE GRP LEVEL STATUS VALUE LIMIT [ALMTM [EVTTM]]\n"
    "                             raise a real-time alarm (times default to now, 0)\n"
    "  push HEX                   send raw bytes on every notification connection\n"
    "  closenotify                close every notification connection\n"
    "  drop                       close every connection, as a restart does\n"
    "  refuse N                   refuse the next N logins\n"
    "  fault raw CODE HEX [AFTER] answer requests of CODE with the raw bytes HEX\n"
    "                             (nothing more), after the first AFTER of them\n"
    "  fault none                 behave again\n"
    "  clients N MS               wait up to MS ms for N paired clients\n"
    "  clientcount                how many clients are paired now\n"
    "  alarmclients               how many clients subscribed to alarms\n"
    "  count CODE                 how many requests of CODE were answered\n"
    "  lastreq CODE               the last request of CODE, in hex\n"
    "  rawlisten NREQ HEX         a port of its own that answers every NREQ bytes\n"
    "                             it receives with the bytes HEX, for baselines\n"
    "CODE is the request's code character (H read, b advise, g write, n alarms,\n"
    "9 login).\n";

namespace {

// Two lower-case digits per byte: "\x01\xab" gives "01ab".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Unhex(const std::string& hex, std::string& out) {
    // An odd digit count cannot be whole bytes. An empty string gives an empty result and
    // succeeds.
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string two = hex.substr(i, 2);
        // Each pair is parsed on its own, so a non-hex character leaves end short of the pair's
        // end and fails the check below.
        long b = strtol(two.c_str(), &end, 16);
        if (*end != '\0') return false;
        out += static_cast<char>(b);
    }
    return true;
}

// Skips the blanks after the last word read and returns the rest of the line with its inner blanks
// kept: "set D T hello world" gives "hello world".
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

// Sends the values 0 to count-1 of one tag. Each record is a little-endian driver id, a
// little-endian tag position, and the value. Records are gathered into writes of at least kWrite
// bytes. Text tags are refused because the storm's values are numbers.
std::string Storm(CSimServer& server, uint16_t id, uint16_t pos, long count) {
    XVariant v;
    if (!server.GetTag(id, pos, v) || v.vt == VT_BSTR) return "error: not a numeric tag";
    const VARTYPE vt = v.vt;
    std::string bytes;
    const size_t kWrite = 1 << 16;
    // The reserve goes past kWrite because the last record appended can cross it before the buffer
    // is flushed.
    bytes.reserve(kWrite + 64);
    for (long i = 0; i < count; i++) {
        XVariant n(static_cast<int>(i));
        // An int is already I4, so it needs no conversion. For other types, a failed conversion
        // stops the storm, and any batches already pushed stay sent.
        if (vt != VT_I4 && n.ChangeType(vt) != 0) return "error: cannot convert to the tag's type";
        // Encoded in place: the storm should cost its receiver, not the simulator.
        const size_t at = bytes.size(), need = 4 + n.BufferSize(false);
        bytes.resize(at + need);
        BYTE* p = reinterpret_cast<BYTE*>(&bytes[at]);
        PutLE16(p, id);
        PutLE16(p + 2, pos);
        n.ToBuffer(p + 4, need - 4, false);
        // The flush happens once the buffer reaches kWrite: with 8-byte records, a push goes out
        // every 8192 changes.
        if (bytes.size() >= kWrite) {
            if (!server.Push(bytes)) return "error: no client took the changes";
            bytes.clear();
        }
    }
    // Sends the remainder. A count of 0 sends nothing and answers ok.
    if (!bytes.empty() && !server.Push(bytes)) return "error: no client took the changes";
    return "ok";
}

// A loopback port, with Nagle off as on the server's own connections, that
// answers each nReq bytes with reply: the floor a request of those sizes
// costs, to measure a client against.
std::string RawListen(size_t nReq, const std::string& reply) {
    // Bound to port 0 on loopback. getsockname then reads back the port the system chose, which
    // becomes the answer.
    SOCKET lfd = SockOpen(SOCK_STREAM);
    sockaddr_in in = sockaddr_in();
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    if (lfd == INVALID_SOCKET || bind(lfd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
        listen(lfd, 4) != 0 || getsockname(lfd, reinterpret_cast<sockaddr*>(&in), &len) != 0) {
        if (lfd != INVALID_SOCKET) SockClose(lfd);
        return "error: cannot listen";
    }
    // The accept loop runs detached for the life of the process and ends only when accept fails.
    // Each connection gets its own detached thread, and reply is copied into each thread.
    std::thread([lfd, nReq, reply] {
        for (;;) {
            SOCKET fd = SockAccept(lfd, nullptr);
            if (fd == INVALID_SOCKET) return;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            std::thread([fd, nReq, reply] {
                std::string req(nReq, '\0');
                CSyncSocket sock;
                sock.Attach(fd);  // closed with it
                // Reads exactly nReq bytes each time, ignores their contents, and sends the reply.
                // The loop ends when the peer closes or a send fails.
                while (sock.RecvAll(&req[0], static_cast<int>(nReq))) {
                    if (!sock.SendAll(reply.data(), static_cast<int>(reply.size()))) break;
                }
            }).detach();
        }
    }).detach();
    return "ok " + std::to_string(ntohs(in.sin_port));
}

}  // namespace

// Checks only the words a command needs, so extra words after a complete command are ignored:
// "drop now" answers ok.
std::string RunSimCommand(CSimServer& server, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd)) return "error: empty command";
    if (cmd == "set" || cmd == "storm") {
        std::string drv, tag;
        uint16_t id = 0, pos = 0;
        if (!(in >> drv >> tag)) return "error: usage: " + cmd + " DRIVER TAG ...";
        // set and storm both resolve driver and tag names to an id and position first, so unknown
        // names fail before the rest of the line is read.
        if (!server.FindTag(drv, tag, id, pos)) return "error: no tag " + drv + " " + tag;
        if (cmd == "storm") {
            long count = 0;
            // A negative or missing count is refused. A count of 0 is allowed.
            if (!(in >> count) || count < 0) return "error: usage: storm DRIVER TAG COUNT";
            return Storm(server, id, pos, count);
        }
        // A text goes on the wire in the server's code page, as it would
        // from a server on this system.
        const std::string text = Rest(in);
        std::string value;
        if (!ValueTextFromUtf8(text.data(), text.size(), value))
            return "error: the text does not convert to this system's code page";
        // The value always reaches SetTag as a text variant, whatever the tag's type: "set PLC1 t1
        // 42" passes the text 42.
        return server.SetTag(id, pos, XVariant(value.c_str())) ? "ok" : "error: not set";
    }
    if (cmd == "alarm") {
        S2RtAlarm2 a;
        unsigned tid, type, grp, level, status;
        // The numeric fields are read as unsigned and then narrowed below, so an out-of-range
        // value wraps: a level of 300 becomes 44.
        if (!(in >> tid >> type >> grp >> level >> status >> a.value >> a.limit))
            return "error: usage: alarm TID TYPE GRP LEVEL STATUS VALUE LIMIT [ALMTM [EVTTM]]";
        a.tid = static_cast<WORD>(tid);
        a.type = static_cast<WORD>(type);
        a.grp = static_cast<WORD>(grp);
        a.level = static_cast<BYTE>(level);
        a.status = static_cast<BYTE>(status);
        a.almtm = static_cast<uint32_t>(time(nullptr));
        // EVTTM is read only after an ALMTM has been read.
        if (in >> a.almtm) in >> a.evttm;
        server.RaiseAlarm(a);
        return "ok";
    }
    if (cmd == "push") {
        std::string bytes;
        if (!Unhex(Rest(in), bytes)) return "error: usage: push HEX";
        // Fails when no notification connection took the bytes.
        return server.Push(bytes) ? "ok" : "error: no notification connection";
    }
    if (cmd == "closenotify") {
        server.CloseNotify();
        return "ok";
    }
    if (cmd == "drop") {
        server.DropAll();
        return "ok";
    }
    if (cmd == "refuse") {
        size_t n = 0;
        if (!(in >> n)) return "error: usage: refuse N";
        server.RefuseLogins(n);
        return "ok";
    }
    if (cmd == "fault") {
        std::string kind, code, hex;
        // A fresh SSimFaults each time: "fault none" installs its defaults, and a new raw fault
        // replaces any earlier one.
        SSimFaults faults;
        if (!(in >> kind)) return "error: usage: fault raw CODE HEX [AFTER] | fault none";
        if (kind == "raw") {
            // CODE must be a single character, and HEX must decode to whole bytes.
            if (!(in >> code >> hex) || code.size() != 1 || !Unhex(hex, faults.rawReply))
                return "error: usage: fault raw CODE HEX [AFTER]";
            faults.rawReplyCode = static_cast<BYTE>(code[0]);
            in >> faults.rawReplyAfter;
        } else if (kind != "none") {
            return "error: unknown fault '" + kind + "'";
        }
        server.SetFaults(faults);
        return "ok";
    }
    if (cmd == "clients") {
        size_t n = 0;
        int ms = 0;
        if (!(in >> n >> ms)) return "error: usage: clients N MS";
        return server.WaitForClients(n, ms) ? "ok" : "error: timed out";
    }
    if (cmd == "rawlisten") {
        size_t nReq = 0;
        std::string hex, reply;
        // NREQ must be positive, and HEX must decode to whole bytes.
        if (!(in >> nReq >> hex) || nReq == 0 || !Unhex(hex, reply))
            return "error: usage: rawlisten NREQ HEX";
        return RawListen(nReq, reply);
    }
    if (cmd == "clientcount") return "ok " + std::to_string(server.ClientCount());
    if (cmd == "alarmclients") return "ok " + std::to_string(server.AlarmClients());
    if (cmd == "count" || cmd == "lastreq") {
        std::string code;
        // Codes are single characters, as in "count H" for reads.
        if (!(in >> code) || code.size() != 1) return "error: usage: " + cmd + " CODE";
        const BYTE c = static_cast<BYTE>(code[0]);
        if (cmd == "count") return "ok " + std::to_string(server.RequestCount(c));
        // The last request comes back in hex, the same form that push and fault take.
        return "ok " + Hex(server.LastRequest(c));
    }
    return "error: unknown command '" + cmd + "'";
}
