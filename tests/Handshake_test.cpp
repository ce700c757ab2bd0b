/*
 * Checks the handshake packets. First and second packets are built, unscrambled and parsed back.
 * Replies, whether built by the simulator's helpers or scrambled by hand, are classified as
 * accept, refuse, redirect or failure.
 */
#include "Handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PacketCrypt.h"
#include "SimProtocol.h"

namespace {

// A fixed id and MAC, so that built packets can be compared byte for byte.
const BYTE kId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const BYTE kMac[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};

// Skips the leading type byte and unscrambles the rest, giving the plain payload.
std::string Plain(const BYTE* packet, int n) {
    BYTE out[512];
    int m = DecryptPacket(n - 1, packet + 1, sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(m));
}

// Scrambles a whole plain reply. Unlike Plain, it has no type byte to skip.
std::string Scrambled(const std::string& plain) {
    BYTE out[512];
    int m = EncryptPacket(static_cast<int>(plain.size()),
                          reinterpret_cast<const BYTE*>(plain.data()), sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(m));
}

}  // namespace

TEST(Handshake, FirstPacketForms) {
    BYTE p[kHandshakeBufLen];
    int n = BuildFirstPacket(kId, false, kMac, "ignored", p);
    EXPECT_EQ(n, 1 + 22);  // 16 bytes scramble to 22
    EXPECT_EQ(p[0], '7');
    EXPECT_EQ(Plain(p, n), std::string(reinterpret_cast<const char*>(kId), 16));

    n = BuildFirstPacket(kId, true, kMac, "plant-a", p);
    std::string plain = Plain(p, n);
    // The plain payload is 16 id bytes, 6 MAC bytes, then "plant-a" and its NUL: 16 + 6 + 8 = 30.
    ASSERT_EQ(plain.size(), 23u + 7);
    EXPECT_EQ(plain.substr(16, 6), std::string(reinterpret_cast<const char*>(kMac), 6));
    EXPECT_EQ(plain.substr(22), std::string("plant-a") + '\0');

    SFirstPacket seen;
    ASSERT_TRUE(ParseFirstPacket(p, static_cast<size_t>(n), seen));
    EXPECT_TRUE(seen.bExtended);
    EXPECT_EQ(seen.text, "plant-a");
    // A 250-character text does not fit, so the builder returns 0.
    EXPECT_EQ(BuildFirstPacket(kId, true, kMac, std::string(250, 'x').c_str(), p), 0);
}

TEST(Handshake, SecondPacketCarriesHostNameAndFlags) {
    // Windows clients put a 0x00 byte between the name's NUL and the flags.
    struct Case {
        bool bPad;
        bool bAccessDB;
        std::string tail;
    } cases[] = {
        {false, true, std::string("ws-01\0\x01\x01", 8)},
        {true, true, std::string("ws-01\0\0\x01\x01", 9)},
        {true, false, std::string("ws-01\0\0\0\x01", 9)},
    };
    // The padding byte and the access flag both travel through the parser, which reports bPadded
    // for the padded form.
    for (const Case& c : cases) {
        BYTE p[kHandshakeBufLen];
        int n = BuildSecondPacket(kId, "ws-01", c.bAccessDB, c.bPad, p);
        std::string plain = Plain(p, n);
        EXPECT_EQ(p[0], '8');
        EXPECT_EQ(plain.substr(16), c.tail) << c.bPad;

        SSecondPacket seen;
        ASSERT_TRUE(ParseSecondPacket(p, static_cast<size_t>(n), seen));
        EXPECT_EQ(seen.id, std::string(reinterpret_cast<const char*>(kId), 16));
        EXPECT_EQ(seen.hostName, "ws-01");
        EXPECT_EQ(seen.bAccessDB, c.bAccessDB);
        EXPECT_EQ(seen.bPadded, c.bPad);
    }
    BYTE p[kHandshakeBufLen];
    // A 300-character host name is cut to kMaxHostName. The plain payload is then 16 id bytes +
    // NUL + two flag bytes = 19 plus the name, and the padded form adds one byte for 20.
    int n = BuildSecondPacket(kId, std::string(300, 'h').c_str(), false, false, p);
    EXPECT_EQ(Plain(p, n).size(), 19u + kMaxHostName);  // the name is cut
    n = BuildSecondPacket(kId, std::string(300, 'h').c_str(), false, true, p);
    EXPECT_EQ(Plain(p, n).size(), 20u + kMaxHostName);
}

TEST(Handshake, FirstReplies) {
    struct Case {
        std::string reply;
        bool bRelayPort;
        EFirstReply expect;
    } cases[] = {
        {"7", false, kFirstAccept},
        {"7anything", false, kFirstAccept},
        {"0", true, kFirstRefuse},
        {"", false, kFirstBad},
        {"x", false, kFirstBad},
        {BuildRedirect(0x0A01A8C0, 4000), true, kFirstRedirect},
        {BuildRedirect(0x0A01A8C0, 4000), false, kFirstAccept},  // not on the relay port
        {BuildRedirect(0x0A01A8C0, 4000).substr(0, 9), true, kFirstAccept},  // too short
    };
    // A redirect counts only on the relay port and at full length. Otherwise, like any reply that
    // starts with '7', it is taken as accept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CString lan;
        EXPECT_EQ(ParseFirstReply(reinterpret_cast<const BYTE*>(c.reply.data()),
                                  static_cast<int>(c.reply.size()), c.bRelayPort, lan),
                  c.expect);
        if (c.expect == kFirstRedirect) {
            EXPECT_EQ(lan, "192.168.1.10:4000");
        }
    }
}

TEST(Handshake, SecondReplies) {
    SSimProject prj;
    prj.name = "Plant";
    prj.title = "Main plant";
    std::string ok = BuildSecondReply(prj);
    SNAckRegReq ack;
    CString name, title;
    ASSERT_EQ(ParseSecondReply(reinterpret_cast<const BYTE*>(ok.data()),
                               static_cast<int>(ok.size()), ack, name, title),
              0);
    EXPECT_EQ(name, "Plant");
    EXPECT_EQ(title, "Main plant");

    // A second reply must be scrambled, start with '8' and hold at least 60 bytes. "0" alone means
    // refused. In the last case the name starts at byte 59 and, lacking its NUL, runs to the end.
    struct Case {
        std::string plain;
        int expect;
    } cases[] = {
        {"0", kConnectRefused},
        {"00", kConnectFailed},
        {"8" + std::string(58, '\0'), kConnectFailed},  // 59 bytes
        {"9" + std::string(60, '\0'), kConnectFailed},
        {"8" + std::string(58, '\0') + "P", 0},  // name without its NUL: cut at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.size());
        std::string s = Scrambled(c.plain);
        EXPECT_EQ(ParseSecondReply(reinterpret_cast<const BYTE*>(s.data()),
                                   static_cast<int>(s.size()), ack, name, title),
                  c.expect);
    }
    // name and title hold what the last, successful case left.
    EXPECT_EQ(name, "P");
    EXPECT_EQ(title, "");
}
