#include "app/Player.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/Path.h"
#include "package/Package.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;

namespace {

class PlayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_player_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A package holding one script.xml.
    void MakePackage(const fs::path& path, const std::string& script) {
        ASSERT_TRUE(CreatePackage(ToWide(path.string()).c_str()));
        ASSERT_TRUE(PackageWriteStream(u"script.xml", script.size(), script.data()));
        ASSERT_TRUE(ClosePackage());
    }

    // Runs the player binary in the folder; returns its exit code and standard error.
    int RunPlayer(const std::string& args, std::string* err) {
        std::string cmd = "cd '" + dir_.string() + "' && '" QM_PLAYER_EXE "' " + args + " 2>&1 >/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::array<char, 512> buf;
        err->clear();
        while (std::fgets(buf.data(), buf.size(), p)) *err += buf.data();
        int status = ::pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

TEST_F(PlayerFiles, FirstPackageAsTheSearchReturnsThem) {
    for (auto n : {"b.dat", "a.dat", "c.DAT", "notes.txt"}) std::ofstream(dir_ / n) << "x";
    TArray<FindEntry> found;
    PathFindFiles(found, ToWide((dir_ / "*.dat").string()).c_str(), FIND_FILES);
    ASSERT_EQ(found.Count(), 3u);  // the player takes the first, in this order, whatever it is
    EXPECT_EQ(FindDemoPackage(ToWide(dir_.string())), std::u16string(found[0].path));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    EXPECT_EQ(FindDemoPackage(ToWide(dir_.string())), u"");
}

TEST_F(PlayerFiles, DemoNameIsCutTo127) {
    std::string longName(200, 'n');
    std::string script = "<demo><config name=\"" + longName + "\"/></demo>";
    EXPECT_EQ(DemoNameFromScript(script.data(), script.size()), std::u16string(127, u'n'));
    std::string noConfig = "<demo><timeline/></demo>";
    EXPECT_EQ(DemoNameFromScript(noConfig.data(), noConfig.size()), u"");
    EXPECT_EQ(DemoNameFromScript("<broken", 7), u"");
}

TEST_F(PlayerFiles, NoPackageExitsWithAClearMessage) {
    std::string err;
    EXPECT_EQ(RunPlayer("--headless", &err), 1);
    EXPECT_NE(err.find("no demo package (*.dat) in the current folder"), std::string::npos) << err;
}

TEST_F(PlayerFiles, HeadlessWithoutSizeSaysSo) {
    MakePackage(dir_ / "demo.dat", "<demo><config name=\"Moth\"/></demo>");
    std::string err;
    EXPECT_EQ(RunPlayer("--headless", &err), 1);
    EXPECT_NE(err.find("--size WxH"), std::string::npos) << err;
}

TEST_F(PlayerFiles, FindsThePackageAndReadsTheName) {
    MakePackage(dir_ / "demo.dat", "<demo><config name=\"Moth Light\"/></demo>");
    std::string err;
    EXPECT_EQ(RunPlayer("--headless --size 320x240", &err), 0) << err;
    EXPECT_NE(err.find("found demo \"Moth Light\""), std::string::npos) << err;
    EXPECT_NE(err.find("(320x240)"), std::string::npos) << err;
}

TEST_F(PlayerFiles, UsageErrorsExitWithTwo) {
    std::string err;
    EXPECT_EQ(RunPlayer("--aa 3", &err), 2);
    EXPECT_NE(err.find("bad --aa"), std::string::npos);
    EXPECT_EQ(RunPlayer("--help", &err), 0);
}

}  // namespace
