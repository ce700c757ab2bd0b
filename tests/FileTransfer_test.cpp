/*
 * Tests GetFile's download and GetFileInfoByBuf's header parsing. The header cases come from a
 * table. The transfers come from a simulator that serves a temporary folder, and they land in a
 * local project folder. They cover the three-second time rule, absent and compressed files,
 * resuming after a drop, the shrinking acknowledgement window, the size limit and the 32-bit
 * Windows Python module's exchange. Socket-pair tests feed replies by hand to check how the
 * receive loop handles surplus bytes and a peer that closes.
 */
#include "FileTransfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientSock.h"
#include "QxDBAccess/SimFixture.h"
#include "SocketPair.h"
#include "TempDir.h"

namespace {

// A fixed server modification time. Downloads stamp it on local copies, and the three-second rule
// compares local times against it.
const time_t kServerTime = 1700000000;

// Deterministic filler: byte i is (i*131+seed)>>3 cut to a char. For example, i=1 and seed=1 give
// 132>>3 = 16. Different seeds give different contents, so a stale or shifted copy shows.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 131 + seed) >> 3);
    return s;
}

// A client connection to a simulator that serves the folder server_, and a
// local project folder client_ (ending with '/').
class FileTransferTest : public SimFixture {
protected:
    // The simulator serves server_'s folder. client_ gets a RecData directory before connecting,
    // so that downloads under RecData have somewhere to go.
    void SetUp() override {
        SSimProject prj = TestProject();
        prj.folder = server_.path();
        StartSim(prj);
        client_ = local_.path() + "/";
        std::filesystem::create_directories(client_ + "RecData");
        Reconnect();
    }
    // Stops any earlier connection first, so this also works after a fault has dropped the socket.
    void Reconnect() {
        sock_.StopSock();
        CString name, title;
        SNAckRegReq ack;
        ASSERT_EQ(sock_.ConnectDB(host_.c_str(), name, title, ack, true), 0);
    }
    // Uses request type '4', the type that sim_->RequestCount('4') counts. The 0xFFFFFFFF defaults
    // give no known local time or size, so the request goes to the server.
    int Get(const char* name, unsigned long mtime = 0xFFFFFFFF, unsigned long size = 0xFFFFFFFF,
            IGetFileCB* cb = nullptr) {
        return GetFile(name, sock_.m_reqSock, '4', client_.c_str(), mtime, size, cb, nullptr);
    }
    // The exchange of the 32-bit Windows Python module.
    int GetWin32Py(const char* name, IGetFileCB* cb = nullptr) {
        XDir dir;
        dir.Open(client_.c_str());
        return GetFile(name, sock_.m_reqSock, '4', dir, 0xFFFFFFFF, 0xFFFFFFFF, cb, nullptr,
                       nullptr, true);
    }
    std::string Local(const std::string& rel) { return client_ + rel; }

    TempDir server_, local_;
    std::string client_;
    CClientSock sock_;
};

// Records each OnProgress call in order as (bytes, done).
struct Progress : IGetFileCB {
    void OnProgress(int nBytes, bool bDone) override { calls.push_back({nBytes, bDone}); }
    std::vector<std::pair<int, bool>> calls;
};

}  // namespace

// Each header is followed by "BODY", and the count must stop at the blank line. The cases show
// several rules. Keys and hex values are matched without regard to case or surrounding spaces and
// tabs. A flag is set only by a value that starts with "yes", so "Y" and "Ye" do not count but
// "yesterday" does. A missing Exist line means true. A line without a colon is ignored. A repeated
// Size keeps the last value. Bare LF line ends are accepted.
TEST(FileTransferHeader, LinesAsATable) {
    struct Case {
        const char* header;
        DWORD size;
        bool hello, exist, useLast, gz, append;
        time_t tt;
        const char* name;
    } cases[] = {
        {"Size:1A\r\n\r\n", 0x1A, false, true, false, false, false, 0, ""},
        {"  sIzE \t:\t 0x1a \r\n\r\n", 0x1A, false, true, false, false, false, 0, ""},
        {"Size:1A\n\n", 0x1A, false, true, false, false, false, 0, ""},
        {"Hello\r\n\r\n", 0, false, true, false, false, false, 0, ""},
        {"Hello:yEs\r\nExist:no\r\n\r\n", 0, true, false, false, false, false, 0, ""},
        {"Exist:Y\r\nUseLast:yesterday\r\n\r\n", 0, false, false, true, false, false, 0, ""},
        {"GZ:Ye\r\nAppend:YES\r\nFileTime:6553F100\r\n\r\n", 0, false, true, false, false, true,
         0x6553F100, ""},
        {"FileName:a b:c\r\nSize:\r\n\r\n", 0, false, true, false, false, false, 0, "abc"},
        {"Size:10\r\nSize:20\r\nOther:1\r\n\r\n", 0x20, false, true, false, false, false, 0, ""},
        {"GZ:Yes\r\n\r\n", 0, false, true, false, true, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string buf = std::string(c.header) + "BODY";
        SCFileInfo fi;
        int n = GetFileInfoByBuf(buf.data(), static_cast<int>(buf.size()), fi);
        EXPECT_EQ(n, static_cast<int>(strlen(c.header)));
        EXPECT_EQ(fi.dwSize, c.size);
        EXPECT_EQ(fi.bHello, c.hello);
        EXPECT_EQ(fi.bExist, c.exist);
        EXPECT_EQ(fi.bUseLast, c.useLast);
        EXPECT_EQ(fi.bGZ, c.gz);
        EXPECT_EQ(fi.bAppend, c.append);
        EXPECT_EQ(fi.tt, c.tt);
        EXPECT_EQ(fi.strName, c.name);
    }
}

TEST(FileTransferHeader, CutAndOverlongHeaders) {
    SCFileInfo fi;
    std::string cut = "Size:10\r\nExist:No";  // no blank line: runs to the end
    // With no blank line, the count is all 17 bytes: 9 for "Size:10\r\n" plus 8 for "Exist:No".
    EXPECT_EQ(GetFileInfoByBuf(cut.data(), static_cast<int>(cut.size()), fi), 17);
    EXPECT_EQ(fi.dwSize, 0x10u);
    EXPECT_TRUE(fi.bExist);  // a line without its LF does not count

    // A 64-character key overruns var's limit of 63, yet the header is still consumed up to its
    // blank line.
    std::string key(64, 'k');
    std::string longKey = key + ":1\r\n\r\n";
    EXPECT_EQ(GetFileInfoByBuf(longKey.data(), static_cast<int>(longKey.size()), fi),
              static_cast<int>(longKey.size()));
    char var[64], prop[256];
    int pos = 0;
    // A value of 255 characters fits prop's limit of 255. At 256 characters ReadHttpCont returns
    // false.
    std::string value = "k:" + std::string(255, 'v') + "\n";
    EXPECT_TRUE(
        ReadHttpCont(value.data(), pos, static_cast<int>(value.size()), var, 63, prop, 255));
    EXPECT_EQ(strlen(prop), 255u);
    pos = 0;
    value = "k:" + std::string(256, 'v') + "\n";
    EXPECT_FALSE(
        ReadHttpCont(value.data(), pos, static_cast<int>(value.size()), var, 63, prop, 255));
}

TEST_F(FileTransferTest, WholeFileThenCurrentCopy) {
    std::string data = Bytes(5000, 1);
    server_.Write("RecData/drvinfo.dat", data, kServerTime);
    Progress p;
    ASSERT_EQ(Get("RecData/drvinfo.dat", 0xFFFFFFFF, 0xFFFFFFFF, &p), 1);
    EXPECT_TRUE(TempDir::Read(Local("RecData/drvinfo.dat")) == data);
    EXPECT_EQ(TempDir::MTime(Local("RecData/drvinfo.dat")), kServerTime);
    // Progress must end with exactly one report marked done, and every earlier report must be
    // unmarked.
    ASSERT_FALSE(p.calls.empty());
    EXPECT_TRUE(p.calls.back().second);
    for (size_t i = 0; i + 1 < p.calls.size(); i++)
        EXPECT_FALSE(p.calls[i].second);

    // The server finds the copy current: "UseLast", the file stays as it is.
    ASSERT_EQ(Get("RecData/drvinfo.dat"), 1);
    // Both downloads reached the server, so even the current-copy answer costs a request.
    EXPECT_EQ(sim_->RequestCount('4'), 2u);
    EXPECT_TRUE(TempDir::Read(Local("RecData/drvinfo.dat")) == data);

    // A file that fits the first receive completes at once: one report.
    server_.Write("RecData/small", "tiny", kServerTime);
    Progress one;
    ASSERT_EQ(Get("RecData/small", 0xFFFFFFFF, 0xFFFFFFFF, &one), 1);
    ASSERT_EQ(one.calls.size(), 1u);
    EXPECT_TRUE(one.calls[0].second);
    EXPECT_GT(one.calls[0].first, 4);  // the header counts too
}

TEST_F(FileTransferTest, ThreeSecondRule) {
    server_.Write("RecData/f", "0123456789", kServerTime);
    std::string local = local_.Write("RecData/f", "0123456789", kServerTime + 3);
    // A local copy 3 seconds after or before the server time, with the expected size, counts as
    // current and sends nothing. At +4 seconds, or with 11 bytes against 10, the request goes out.
    EXPECT_EQ(Get("RecData/f", kServerTime, 10), 1);
    TempDir::SetTime(local, kServerTime - 3);
    EXPECT_EQ(Get("RecData/f", kServerTime, 10), 1);
    EXPECT_EQ(sim_->RequestCount('4'), 0u);  // within 3 s: nothing sent
    TempDir::SetTime(local, kServerTime + 4);
    EXPECT_EQ(Get("RecData/f", kServerTime, 10), 1);
    EXPECT_EQ(sim_->RequestCount('4'), 1u);
    TempDir::SetTime(local, kServerTime);
    EXPECT_EQ(Get("RecData/f", kServerTime, 11), 1);  // size differs
    EXPECT_EQ(sim_->RequestCount('4'), 2u);
}

TEST_F(FileTransferTest, AbsentAndCompressed) {
    std::string plain = local_.Write("RecData/gone", "old");
    std::string gz = local_.Write("RecData/gone.gz", "oldgz");
    ASSERT_EQ(Get("RecData/gone"), 1);
    EXPECT_FALSE(TempDir::Exists(plain));
    EXPECT_TRUE(TempDir::Exists(gz));  // the compressed copy is left alone

    // The server has only big.gz, so the download writes that name and leaves the local plain file
    // alone.
    server_.Write("RecData/big.gz", "GZBODY", kServerTime);
    std::string keep = local_.Write("RecData/big", "plain stays");
    ASSERT_EQ(Get("RecData/big"), 1);
    EXPECT_EQ(TempDir::Read(Local("RecData/big.gz")), "GZBODY");
    EXPECT_EQ(TempDir::Read(keep), "plain stays");
}

TEST_F(FileTransferTest, ResumesAfterTheServerDropsMidBody) {
    std::string data = Bytes(300000, 7);
    server_.Write("RecData/drvinfo.dat", data, kServerTime);
    SSimFaults f;
    // The simulator cuts the reply after 100000 body bytes. GetFile then returns 0 and keeps the
    // prefix.
    f.dropAfterBody = 100000;
    sim_->SetFaults(f);
    EXPECT_EQ(Get("RecData/drvinfo.dat"), 0);
    std::string local = Local("RecData/drvinfo.dat");
    EXPECT_TRUE(TempDir::Read(local) == data.substr(0, 100000));
    EXPECT_EQ(TempDir::MTime(local), kServerTime);  // stamped although partial

    sim_->SetFaults(SSimFaults());
    Reconnect();
    // Only the resumed reply's acknowledgements are counted. Of the 200000-byte tail plus its
    // header, 131072 bytes fill the first window and the rest fits within the next window of
    // 120832.
    size_t nAcksBefore = sim_->Acks().size();
    ASSERT_EQ(Get("RecData/drvinfo.dat"), 1);
    EXPECT_TRUE(TempDir::Read(local) == data);
    // The second reply carried only the 200000-byte tail, in two windows.
    std::vector<uint32_t> acks = sim_->Acks();
    ASSERT_EQ(acks.size() - nAcksBefore, 1u);
    EXPECT_EQ(acks.back(), 131072u);
}

TEST_F(FileTransferTest, AppendOfNothingKeepsTheBytesAndSetsTheTime) {
    server_.Write("RecData/same", "abc", kServerTime);
    std::string local = local_.Write("RecData/same", "abc", kServerTime);
    // The copy matches but the caller expects another size: the server says
    // UseLast; a prefix copy with the server's time gets an empty append.
    ASSERT_EQ(Get("RecData/same", 0, 0), 1);
    EXPECT_EQ(TempDir::Read(local), "abc");
    local_.Write("RecData/same", "ab", kServerTime);
    ASSERT_EQ(Get("RecData/same", 0, 0), 1);
    EXPECT_EQ(TempDir::Read(local), "abc");
}

TEST_F(FileTransferTest, PacingAcknowledgesEachShrinkingWindow) {
    const size_t kSize = 700000;
    std::string data = Bytes(kSize, 3);
    server_.Write("RecData/paced", data, kServerTime);
    ASSERT_EQ(Get("RecData/paced"), 1);
    EXPECT_TRUE(TempDir::Read(Local("RecData/paced")) == data);

    // The first window counts the header too.
    char header[128];
    // Rebuilds the simulator's reply header, because its length is added to the body when the
    // windows are laid out.
    snprintf(header, sizeof header, "Exist:Yes\r\nFileTime:%X\r\nSize:%X\r\nHello:Yes\r\n\r\n",
             static_cast<unsigned>(kServerTime), static_cast<unsigned>(kSize));
    // Replays the pacing. Each full window before the final partial one is acknowledged: 131072,
    // then 120832, 110592, and so on.
    uint64_t left = kSize + strlen(header), window = 0x20000;
    std::vector<uint32_t> expect;
    while (left > window) {
        expect.push_back(static_cast<uint32_t>(window));
        left -= window;
        // Each step takes off 10240 and never goes below 8192. For example, 18432 - 10240 = 8192,
        // and after that the window stays at 8192.
        window = window > 10240 ? window - 10240 : window;
        if (window < 8192) window = 8192;
    }
    EXPECT_EQ(sim_->Acks(), expect);
    ASSERT_GE(expect.size(), 3u);
    EXPECT_EQ(expect[0], 131072u);
    EXPECT_EQ(expect[1], 120832u);
}

// Starting at 131072 and losing 10240 per step reaches 18432 at index 11 and 8192 at index 12.
// Those first 13 windows come to about 905216 bytes, so the rest of 1400000 goes in windows of
// 8192.
TEST_F(FileTransferTest, WindowStopsShrinkingAt8192) {
    const size_t kSize = 1400000;
    std::string data = Bytes(kSize, 5);
    server_.Write("RecData/long", data, kServerTime);
    ASSERT_EQ(Get("RecData/long"), 1);
    EXPECT_TRUE(TempDir::Read(Local("RecData/long")) == data);
    std::vector<uint32_t> acks = sim_->Acks();
    ASSERT_GT(acks.size(), 14u);
    EXPECT_EQ(acks[11], 18432u);  // the last step above 8192
    EXPECT_EQ(acks[12], 8192u);
    EXPECT_EQ(acks.back(), 8192u);
}

TEST_F(FileTransferTest, UnwritableTargetStillConsumesTheBody) {
    server_.Write("RecData/blocked", Bytes(20000, 9), kServerTime);
    server_.Write("RecData/next", "next file", kServerTime);
    std::filesystem::create_directories(Local("RecData/blocked"));  // cannot be opened as a file
    // Success is reported even though the target is a directory and nothing can be written there.
    EXPECT_EQ(Get("RecData/blocked"), 1);
    ASSERT_EQ(Get("RecData/next"), 1);  // its reply is read cleanly
    EXPECT_EQ(TempDir::Read(Local("RecData/next")), "next file");
}

TEST(FileTransferFake, FirstReceiveWithMoreThanTheBodyDoesNotWait) {
    TempDir dir;
    SocketPair pair;
    CSyncSocket& client = pair.a;
    CSyncSocket& server = pair.b;
    client.SetRecvTimeOut(5000);
    // The reply holds Size:2 and five body bytes. Only "AB" is written, and GetFile returns
    // without waiting out the 5000 ms receive timeout.
    std::string reply = "Exist:Yes\r\nSize:2\r\nHello:Yes\r\n\r\nABCDE";
    ASSERT_TRUE(server.SendAll(reply.data(), static_cast<int>(reply.size())));
    std::string path = dir.path() + "/";
    EXPECT_EQ(GetFile("f", client, '4', path.c_str(), 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(TempDir::Read(path + "f"), "AB");

    // A server that closes during the body fails the transfer at once.
    reply = "Exist:Yes\r\nSize:10\r\n\r\nABC";
    ASSERT_TRUE(server.SendAll(reply.data(), static_cast<int>(reply.size())));
    // The 50 ms delay lets GetFile take "ABC" and block for more before the socket is shut down.
    // It then returns 0 and keeps those three bytes.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.Shutdown();
    });
    EXPECT_EQ(GetFile("g", client, '4', path.c_str(), 0, 0, nullptr, nullptr), 0);
    closer.join();
    EXPECT_EQ(TempDir::Read(path + "g"), "ABC");
}

TEST_F(FileTransferTest, AFileLargerThanTheLimitIsRefusedUnwritten) {
    // A sparse file one byte over the limit: the server announces its size.
    std::string big = server_.path() + "/RecData/huge";
    std::filesystem::create_directories(server_.path() + "/RecData");
    { std::ofstream f(big, std::ios::binary); }
    // The server announces a size one byte over kMaxProjectFileSize. GetFile returns 0 without
    // creating a local file.
    std::filesystem::resize_file(big, static_cast<uintmax_t>(kMaxProjectFileSize) + 1);
    EXPECT_EQ(Get("RecData/huge"), 0);
    EXPECT_FALSE(std::filesystem::exists(Local("RecData/huge")));
}

// The 32-bit Windows Python module's exchange, chosen at run time.
TEST_F(FileTransferTest, Win32PythonChkSizeAcknowledgements) {
    // bChkSize makes the simulator expect the module's acknowledgements, which it records in
    // Acks().
    SSimFaults f;
    f.bChkSize = true;
    sim_->SetFaults(f);
    const size_t kSize = 60000;
    std::string data = Bytes(kSize, 7);
    server_.Write("RecData/chk", data, kServerTime);
    server_.Write("RecData/next", "next", kServerTime);
    ASSERT_EQ(GetWin32Py("RecData/chk"), 1);
    EXPECT_TRUE(TempDir::Read(Local("RecData/chk")) == data);
    // The acknowledgements go before the next request, so its reply shows
    // that the simulator has read them all.
    ASSERT_EQ(Get("RecData/next"), 1);
    std::vector<uint32_t> acks = sim_->Acks();
    ASSERT_FALSE(acks.empty());
    // The body bytes after the header's receive, in all (never reset), once
    // they reach 8192, after each receive of at most 4096 that leaves more.
    EXPECT_GE(acks.front(), 8192u);
    EXPECT_LT(acks.front(), 8192u + 4096u);
    for (size_t i = 1; i < acks.size(); i++) {
        EXPECT_GT(acks[i], acks[i - 1]);
        EXPECT_LE(acks[i] - acks[i - 1], 4096u);
    }
    // The last acknowledged count stays below the file size, so no acknowledgement follows the
    // receive that finishes the body.
    EXPECT_LT(acks.back(), kSize);

    // The standard exchange does not take part in the scheme.
    server_.Write("RecData/chk2", data, kServerTime);
    ASSERT_EQ(Get("RecData/chk2"), 1);
    ASSERT_EQ(Get("RecData/next"), 1);
    // The count of acknowledgements is unchanged after chk2 and the request that follows it.
    EXPECT_EQ(sim_->Acks().size(), acks.size());
    EXPECT_TRUE(TempDir::Read(Local("RecData/chk2")) == data);
}

TEST_F(FileTransferTest, Win32PythonReceivesOf4096) {
    SSimFaults f;
    // With pacing off, each receive is limited only by its buffer. Progress then shows at most
    // 2048 bytes per report in the standard exchange, and more than 2048 but no more than 4096 in
    // the module's.
    f.bPacing = false;  // no window to cut the receives
    sim_->SetFaults(f);
    std::string data = Bytes(300000, 9);
    server_.Write("RecData/big", data, kServerTime);
    for (bool bWin32Py : {false, true}) {
        SCOPED_TRACE(bWin32Py);
        Progress p;
        // The local copy is removed first, so each pass downloads the whole body.
        std::filesystem::remove(Local("RecData/big"));
        ASSERT_EQ(bWin32Py ? GetWin32Py("RecData/big", &p) : Get("RecData/big", 0, 0, &p), 1);
        EXPECT_TRUE(TempDir::Read(Local("RecData/big")) == data);
        int most = 0;
        for (const auto& c : p.calls)
            most = std::max(most, c.first);
        EXPECT_LE(most, bWin32Py ? 4096 : 2048);
        if (bWin32Py) {
            EXPECT_GT(most, 2048);
        }
    }
}

TEST_F(FileTransferTest, Win32PythonKeepsAbsentMediaFiles) {
    std::filesystem::create_directories(client_ + "Media");
    for (bool bWin32Py : {false, true}) {
        SCOPED_TRACE(bWin32Py);
        // Both files are written again on each pass, because the pass before deletes at least the
        // RecData file.
        local_.Write("Media/logo.bmp", "old");
        local_.Write("RecData/gone", "old");
        ASSERT_EQ(bWin32Py ? GetWin32Py("Media/logo.bmp") : Get("Media/logo.bmp"), 1);
        ASSERT_EQ(bWin32Py ? GetWin32Py("RecData/gone") : Get("RecData/gone"), 1);
        EXPECT_EQ(TempDir::Exists(Local("Media/logo.bmp")), bWin32Py);  // not on the server
        EXPECT_FALSE(TempDir::Exists(Local("RecData/gone")));
    }
}
