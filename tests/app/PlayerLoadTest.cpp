// The player's window on X servers that are busy: a loaded CPU, several servers, each reset as
// its last client leaves, one just being started. Every start must open a window. ctest runs
// it alone, as PlayerWindow.UnderLoad.UnderXvfb; elsewhere it is skipped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The processes the test starts, killed however it ends.
class Children {
public:
    ~Children() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // argv[0] is looked up on PATH; stdin, stdout and stderr go to /dev/null, and the child
    // inherits the descriptors that are not close-on-exec.
    pid_t Spawn(std::vector<std::string> args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        pids_.push_back(pid);
        return pid;
    }
    void Stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Forget(pid);
    }
    // A child that ended and was waited for.
    void Forget(pid_t pid) { std::erase(pids_, pid); }

private:
    std::vector<pid_t> pids_;
};

// An X server on a display it picks itself; the display's number once it accepts clients,
// -1 when it does not start within 30 s. It resets whenever its last client leaves, as X
// servers do by default.
int StartReadyServer(Children& children) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = children.Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "640x480x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid > 0 && ::poll(&p, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

// A display number that no server holds now (the lock file X servers write), for a server
// that the player must find while it is still starting.
int FreeDisplay(int from) {
    for (int n = from; n < from + 200; ++n)
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    return -1;
}

struct PlayerRun {
    int code;
    std::string err;
};

PlayerRun RunPlayer(const fs::path& dir, int display) {
    std::string cmd = "cd '" + dir.string() + "' && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:" +
                      std::to_string(display) + " '" QM_PLAYER_EXE
                      "' --no-settings --no-wait --windowed --size 160x120 --log info demo.xml 2>&1 "
                      ">/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    PlayerRun run{-1, {}};
    if (!p) return run;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p)) run.err += buf.data();
    int status = ::pclose(p);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Opening the window is what the player logs at info level; a run on SDL's offscreen driver
// (what a failed X connection used to fall back to) does not say it.
std::string OpenedWindow(const PlayerRun& run, int display) {
    std::string line = "quelmoth-player: info: Window: x11 video on display :" + std::to_string(display) + "\n";
    if (run.code == 0 && run.err.find(line) != std::string::npos) return "";
    // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about ":" + string.
    std::string failure(1, ':');
    failure += std::to_string(display) + " exit " + std::to_string(run.code) + ": " + run.err;
    return failure;
}

TEST(PlayerWindow, OpensOnEveryStartUnderLoad) {
    if (!std::getenv("QM_PLAYER_LOAD_TEST")) GTEST_SKIP() << "run by ctest as PlayerWindow.UnderLoad.UnderXvfb";
    fs::path dir = fs::temp_directory_path() / ("qm_load_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Nothing on the timeline: the demo ends after its first frame, in its window.
    std::ofstream(dir / "demo.xml") << "<demo><config name=\"Load\"/></demo>";
    std::vector<std::string> failures;
    {
        Children children;
        std::vector<int> displays;
        for (int i = 0; i < 3; ++i) {
            int d = StartReadyServer(children);
            ASSERT_GE(d, 0) << "Xvfb did not start";
            displays.push_back(d);
        }
        for (int i = 0; i < 2; ++i)
            ASSERT_GT(children.Spawn({"sh", "-c", "while :; do :; done"}), 0) << "no busy loop";
        // Each run's exit resets its server, just before the next run connects to it.
        for (int i = 0; i < 12; ++i) {
            int d = displays[size_t(i) % displays.size()];
            if (std::string f = OpenedWindow(RunPlayer(dir, d), d); !f.empty()) failures.push_back(f);
        }
        // The player started together with its server.
        for (int i = 0, from = 400 + ::getpid() % 400; i < 3; ++i) {
            int d = FreeDisplay(from);
            ASSERT_GE(d, 0);
            from = d + 1;
            pid_t server = children.Spawn({"Xvfb", std::string(1, ':') + std::to_string(d), "-screen", "0", "640x480x24",
                                           "-nolisten", "tcp"});
            ASSERT_GT(server, 0);
            PlayerRun run = RunPlayer(dir, d);
            // A server that lost the display to another one started meanwhile proves nothing.
            if (::waitpid(server, nullptr, WNOHANG) == server) {
                children.Forget(server);
                continue;
            }
            if (std::string f = OpenedWindow(run, d); !f.empty()) failures.push_back(f);
            children.Stop(server);
        }
    }
    fs::remove_all(dir);
    std::string all;
    for (const std::string& f : failures) all += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " starts opened no window:\n" << all;
}

}  // namespace
