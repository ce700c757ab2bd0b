/*
 * Checks ParseHostText, which fills an SHostAddr from a host text, and IsLocalHostText, which says
 * whether a text names this machine. A text is either a direct host with an optional port, or a
 * centre form. The centre form has a "p2p" prefix in any case, an optional relay address in
 * parentheses, and a target after the colon. The tables fix the rules: port 80 when no usable port
 * is given, the last colon as the separator, port 3968 and a non-zero built-in relay for the
 * centre form, and E_FAIL once a host or target reaches 250 characters.
 */
#include "HostText.h"

#include <gtest/gtest.h>

#include "SockTypes.h"

// Each direct text must parse with result 0 and bCentre false. For "host:70000" the expected port
// is 70000 % 65536 = 4464, so the stored port is only its low 16 bits.
TEST(HostText, DirectForms) {
    struct Case {
        const char* text;
        const char* host;
        UINT port;
    } cases[] = {
        {"plc-server", "plc-server", 80},
        {"10.1.2.3:4000", "10.1.2.3", 4000},
        {"host:0", "host", 80},
        {"host:x", "host", 80},
        {"host:", "host", 80},
        {":4000", ":4000", 80},  // a leading colon is no separator
        {"host:70000", "host", 70000 % 65536},
        {"a:b:81", "a:b", 81},  // the last colon counts
        {"", "", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SHostAddr a;
        ASSERT_EQ(ParseHostText(c.text, a), 0);
        EXPECT_FALSE(a.bCentre);
        EXPECT_EQ(a.strHost, c.host);
        EXPECT_EQ(a.nPort, c.port);
    }
}

TEST(HostText, CentreForms) {
    SHostAddr a;
    ASSERT_EQ(ParseHostText("p2p:station-7", a), 0);
    EXPECT_TRUE(a.bCentre);
    EXPECT_EQ(a.nPort, 3968u);
    EXPECT_EQ(a.strTarget, "station-7");
    EXPECT_NE(a.nCentreIp, 0u);  // the built-in relay

    // The prefix is matched in any case, and the third text parses the same despite its doubled
    // closing parenthesis.
    for (const char* text :
         {"p2p(192.168.7.9):t1", "P2P(192.168.7.9):t1", "P2p(192.168.7.9)):t1"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(ParseHostText(text, a), 0);
        EXPECT_EQ(a.nCentreIp, inet_addr("192.168.7.9"));
        EXPECT_EQ(a.strTarget, "t1");
    }
    ASSERT_EQ(ParseHostText("p2p(1.2.3.4):host:99", a), 0);
    EXPECT_EQ(a.strTarget, "host:99");  // the target keeps its colons
}

TEST(HostText, Refusals) {
    SHostAddr a;
    EXPECT_EQ(ParseHostText("p2p", a), E_INVALIDARG);
    EXPECT_EQ(ParseHostText("p2p(1.2.3):t", a), E_INVALIDARG);
    EXPECT_EQ(ParseHostText("p2p(0.0.0.0):t", a), E_INVALIDARG);
    // The limits: 249 characters after "p2p:" parse and 250 fail, and so do a 249- and a
    // 250-character direct host before ":3968".
    EXPECT_EQ(ParseHostText(("p2p:" + std::string(249, 't')).c_str(), a), 0);
    EXPECT_EQ(ParseHostText(("p2p:" + std::string(250, 't')).c_str(), a), E_FAIL);
    EXPECT_EQ(ParseHostText(("p2p:" + std::string(300, 't')).c_str(), a), E_FAIL);
    EXPECT_EQ(ParseHostText((std::string(249, 'h') + ":3968").c_str(), a), 0);
    EXPECT_EQ(ParseHostText((std::string(250, 'h') + ":3968").c_str(), a), E_FAIL);
}

TEST(HostText, LocalHosts) {
    struct Case {
        const char* text;
        bool bLocal;
    } cases[] = {
        {nullptr, true},       {"", true},          {"127.0.0.1", true},   {"127.1.2.3", true},
        {"localhost", true},   {"LocalHost", true}, {"127", false},        {"1270.0.0.1", false},
        {"2130706433", false}, {"10.0.0.1", false}, {"localhost2", false},
    };
    // Null, empty, "localhost" in any case and dotted texts whose first part is exactly 127 count
    // as local. "127" alone, "1270.0.0.1", a bare number and "localhost2" do not.
    for (const Case& c : cases) {
        EXPECT_EQ(IsLocalHostText(c.text), c.bLocal) << (c.text ? c.text : "(null)");
    }
}
