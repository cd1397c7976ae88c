// Whole-process behaviour, each case in a fresh child process of this test
// program: the close signals and the log before its set-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/helpers/log.h"
#include "api/start.h"
#include "tests/support/test_api.h"
#include "tests/support/text_match.h"

using namespace std::chrono_literals;

namespace {

// Runs one disabled test of this program in a child; its stdout is dropped,
// its stderr goes to `stderr_path` when given. `fd` is handed down.
pid_t spawn(const std::string& test, int fd, const std::string& stderr_path = "") {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (!stderr_path.empty()) ::dup2(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::setenv("TOLVA_CHILD_FD", std::to_string(fd).c_str(), 1);
    std::string filter = "--gtest_filter=" + test;
    ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
    ::_exit(127);
}

// Lines from the pipe until `want` is seen or the pipe ends or time runs out.
std::string read_until(int fd, const std::string& want, std::chrono::milliseconds timeout) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (got.find(want) == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2 - WTERMSIG(status);
}

}  // namespace

// Child: serves until a close signal; the shell's callback reports through the pipe.
TEST(ProcessChild, DISABLED_ServeUntilSignal) {
    const char* fd_text = std::getenv("TOLVA_CHILD_FD");
    if (!fd_text) GTEST_SKIP();
    int fd = std::atoi(fd_text);
    tolva::api::BlockCloseSignals();
    auto* api = new tolva::test::TestApi();  // left running: the signal ends the process
    tolva::api::ProgramCloseHandler([fd](int sig) { ::dprintf(fd, "closing %d\n", sig); });
    ::dprintf(fd, "ready %s\n", api->base().c_str());
    for (;;) ::pause();
}

// Child: a line logged before the log is set up.
TEST(ProcessChild, DISABLED_EarlyLine) {
    if (!std::getenv("TOLVA_CHILD_FD")) GTEST_SKIP();
    tolva::helpers::PrintInfo("before set-up");
    tolva::helpers::FlushLog();
}

TEST(Process, CloseSignalsLogAndExitWithZero) {
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = spawn("ProcessChild.DISABLED_ServeUntilSignal", p[1]);
        ::close(p[1]);
        auto ready = read_until(p[0], "\n", std::chrono::minutes(2));
        ASSERT_TRUE(ready.starts_with("ready ")) << ready;
        std::string base = ready.substr(6, ready.find('\n') - 6);

        ASSERT_EQ(::kill(pid, sig), 0);
        auto closing = read_until(p[0], "\n", std::chrono::minutes(2));
        EXPECT_EQ(closing, "closing " + std::to_string(sig) + "\n");
        EXPECT_EQ(wait_exit(pid, std::chrono::minutes(2)), 0) << "signal " << sig;
        ::close(p[0]);

        std::ifstream log(base + "logs/Tolva.log");
        std::string last;
        for (std::string l; std::getline(log, l);) last = l;
        EXPECT_TRUE(tolva::test::RegexMatch(last, "[0-9/]{10} [0-9:]{8} INFO\t Application closed")) << last;
        std::filesystem::remove_all(std::filesystem::path(base).parent_path().parent_path());
    }
}

TEST(Process, LinesBeforeSetUpGoToStandardError) {
    std::string path =
        (std::filesystem::temp_directory_path() / ("tolva-stderr-" + std::to_string(::getpid()))).string();
    pid_t pid = spawn("ProcessChild.DISABLED_EarlyLine", 0, path);
    EXPECT_EQ(wait_exit(pid, std::chrono::minutes(2)), 0);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::filesystem::remove(path);
    EXPECT_TRUE(tolva::test::RegexSearch(s.str(),
                                         "(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                         "INFO\t before set-up\n"))
        << s.str();
}
