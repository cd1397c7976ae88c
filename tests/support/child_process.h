// A child process of a test with its output in files: the program itself
// and the stand-in of the online services (standin.h).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tolva::test {

inline std::string BuildDir() {
    const char* d = std::getenv("TOLVA_BUILD_DIR");
    return d ? d : ".";
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ChildProcess {
  public:
    // Runs `path` with `args`; `env` entries ("NAME=value") are added to this
    // process's environment, replacing its own of the same name. Standard
    // output and error go to the two files.
    ChildProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& out_file,
                 const std::string& err_file)
        : out_(out_file), err_(err_file) {
        std::vector<std::string> argv_s{path};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A variable given here replaces this process's own (getenv finds
        // the first of two).
        auto overridden = [&](std::string_view entry) {
            auto name = entry.substr(0, entry.find('=') + 1);
            for (const auto& e : env)
                if (e.starts_with(name)) return true;
            return false;
        };
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) env_s.emplace_back(*e);
        env_s.insert(env_s.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The test process may have the close signals blocked: the child starts clean.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw std::runtime_error("cannot start " + path);
    }
    ~ChildProcess() {
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int signo) const { ::kill(pid_, signo); }
    pid_t pid() const { return pid_; }
    // The exit code (128 + signal when killed), or nothing when still running.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!code_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return code_;
    }
    std::string out() const { return ReadAll(out_); }
    std::string err() const { return ReadAll(err_); }
    // Waits until the standard output or error holds `text`.
    bool wait_output(const std::string& text, std::chrono::milliseconds timeout, bool in_err = false) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if ((in_err ? err() : out()).find(text) != std::string::npos) return true;
            if (wait(std::chrono::milliseconds(0)))
                return (in_err ? err() : out()).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> code_;
    std::string out_, err_;
};

}  // namespace tolva::test
