// Two connected sockets on loopback, for tests of one side against the other.
#ifndef QX_TESTS_SOCKETPAIR_H
#define QX_TESTS_SOCKETPAIR_H

#include <gtest/gtest.h>

#include "SockOs.h"
#include "SyncSocket.h"

// A socket listening on an ephemeral port of loopback; *pPort gets the port.
inline SOCKET LoopbackListener(uint16_t* pPort, int backlog = 1) {
    SOCKET l = SockOpen(SOCK_STREAM);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    EXPECT_EQ(listen(l, backlog), 0);
    EXPECT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&in), &len), 0);
    *pPort = ntohs(in.sin_port);
    return l;
}

struct SocketPair {
    SocketPair() {
        uint16_t port = 0;
        SOCKET l = LoopbackListener(&port);
        EXPECT_TRUE(a.Create());
        EXPECT_TRUE(a._Connect("127.0.0.1", port, 2000));
        b.Attach(SockAccept(l, nullptr));
        SockClose(l);
    }
    CSyncSocket a, b;
};

#endif  // QX_TESTS_SOCKETPAIR_H
