// The Windows cache tree and the local-database connection, under code page
// 936 (the run's locale), against the in-process simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DBCore.h"
#include "FolderCheck.h"
#include "QxDBAccess/SimFixture.h"
#include "TempDir.h"

namespace {

// "水厂" (water works) in code page 936, and as UTF-16 for the file system.
const char kGbName[] = "\xCB\xAE\xB3\xA7";
const wchar_t kWideName[] = L"\u6C34\u5382";

class CacheTreeTest : public SimFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u) << "run under LC_ALL=zh_CN.UTF-8";
        SSimProject prj = TestProject();
        std::string err;
        ASSERT_TRUE(
            prj.Parse("user admin secret 0x0F\ndriver PLC1\ntag A I4 1\n"
                      "alarm high 5 1 \"Hi\" \"Tanks\"\n",
                      err))
            << err;
        prj.name = kGbName;
        prj.folder = server_.path();
        ASSERT_TRUE(prj.WriteDrvInfo(err) && prj.WriteLists(err)) << err;
        StartSim(prj);
    }

    TempDir server_;
};

}  // namespace

TEST_F(CacheTreeTest, ChineseProjectUnderTheTemporaryFolder) {
    CDBCore core;
    ASSERT_EQ(core._Connect(host_.c_str(), "admin", "secret"), 0) << core.LastError();
    // The project's folder, named in UTF-16, under %TEMP%\QxBrowser\ADDRESS.
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::filesystem::path prj = std::filesystem::path(temp) / L"QxBrowser" /
                                (L"2130706433_" + std::to_wstring(sim_->Port())) / kWideName;
    for (const wchar_t* sub :
         {L"Window", L"3DWnd", L"Report", L"CtmGph", L"ScnDrv", L"DBDrv", L"Media", L"SysCfg",
          L"RecData", L"RecData\\Event", L"RecData\\Alarm2", L"ExtData"}) {
        EXPECT_TRUE(std::filesystem::is_directory(prj / sub)) << (prj / sub).string();
    }
    EXPECT_TRUE(std::filesystem::exists(prj / L"RecData" / L"drvinfo.dat"));
    // The path in the core's text: backslashes, the name in 936.
    const std::string path = core.m_strPrjPath;
    EXPECT_EQ(path.substr(path.size() - 6), std::string("\\") + kGbName + "\\");
    EXPECT_EQ(core.m_strPrjName, kGbName);
    EXPECT_EQ(core.m_mapDrvInfos.count("PLC1"), 1u);
}

TEST_F(CacheTreeTest, LocalServerSharesItsFoldersAndNothingIsFetched) {
    const std::string local = "127.0.0.1:" + std::to_string(sim_->Port());
    CDBCore core;
    ASSERT_EQ(core._Connect(local.c_str(), "admin", "secret"), 0) << core.LastError();
    EXPECT_TRUE(core.m_bLocalDB);
    EXPECT_EQ(sim_->RequestCount('3'), 1u);
    // The server's own folder, as a Windows path; the lists come from it.
    std::string expect = std::filesystem::path(server_.path()).make_preferred().string() + "\\";
    EXPECT_EQ(std::string(core.m_strPrjPath), expect);
    EXPECT_EQ(std::string(core.m_strAlarmPath), expect + "RecData\\Alarm2\\");
    EXPECT_EQ(core.m_mapDrvInfos.count("PLC1"), 1u);
    EXPECT_EQ(core._SetRtAlarmNotify(nullptr, false), 0);
    EXPECT_FALSE(core.m_tagList.empty());
    EXPECT_EQ(sim_->RequestCount('4'), 0u);  // no file transfer at all
    XDir root;
    std::string rootPath, why;
    ASSERT_TRUE(OpenSystemCacheRoot(root, rootPath, why)) << why;
    EXPECT_FALSE(std::filesystem::exists(rootPath + "127.0.0.1_" + std::to_string(sim_->Port())));
}

TEST(FolderCheck, ReparsePointsAreRefusedNotFollowed) {
    // Wine cannot make a junction or a symbolic link, so the decision is
    // tested on the attributes the system reports.
    struct Case {
        unsigned long attrs;
        bool bNoFollow;
        const char* why;
    } cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, true, ""},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, "is a link"},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, ""},  // XDir::Open
        {FILE_ATTRIBUTE_NORMAL, true, "is not a folder"},
        {FILE_ATTRIBUTE_REPARSE_POINT, true, "is not a folder"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FolderRefusal(c.attrs, c.bNoFollow), c.why) << c.attrs << " " << c.bNoFollow;
    }
}

TEST(CacheRoot, IsQxBrowserInTheTemporaryFolder) {
    XDir root;
    std::string path, why;
    ASSERT_TRUE(OpenSystemCacheRoot(root, path, why)) << why;
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring w(temp, n);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(w + L"QxBrowser\\"));
    EXPECT_EQ(path.back(), '\\');
}
