/*
 * Finds or creates the installation's base folder and moves files, by rename where possible and by
 * copy and delete across file systems. Failures come back as text built from errno, which is saved
 * first wherever another system call could change it. A copying move removes the source as its
 * very last step, after the destination has been written and closed, so an earlier failure leaves
 * the source in place.
 */
#include "api/helpers/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "api/helpers/dotenv.h"

namespace tolva::helpers {
namespace {

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

std::string OpError(const char* op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + ErrnoText(err);
}

// mkdir -p: makes every missing folder of the path, each with 0777 less the umask.
std::expected<void, std::string> MakeDirs(const std::string& path) {
    // Starting at 1 passes over the root slash, and prefixes that end in a slash are skipped:
    // "/a//b/" makes "/a" and then "/a//b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        int err = errno;
        struct stat st {};
        // A folder that already exists is accepted, also one reached through a link or made by
        // another process meanwhile. Anything else under that name is reported as ENOTDIR.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (err == EEXIST) err = ENOTDIR;
        return std::unexpected(OpError("mkdir", prefix, err));
    }
    return {};
}

// A write may take fewer bytes than asked for, so the loop moves on by what was taken. On false,
// errno still holds the error that CopyFd reports.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies everything from in to out; the error text on failure.
std::expected<void, std::string> CopyFd(int in, int out, const std::string& src, const std::string& dst) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OpError("read", src, errno));
        }
        if (r == 0) return {};
        if (!WriteAll(out, buf, static_cast<size_t>(r))) return std::unexpected(OpError("write", dst, errno));
    }
}

}  // namespace

std::expected<std::string, std::string> GetBasePath() {
    std::string base = GetEnv("PROGRAMDATA").value_or("") + "/Tolva/";
    struct stat st {};
    // The trailing slash makes stat fail on a plain file of this name, and MakeDirs then reports
    // the conflict.
    if (::stat(base.c_str(), &st) == 0) return base;
    auto made = MakeDirs(base);
    if (!made) return std::unexpected(made.error());
    return base;
}

bool IsDirExist(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> MoveFileWindows(const std::string& src, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected("Couldn't open source file: " + OpError("open", src, errno));

    // Moving a file onto itself must not truncate it and then delete it.
    struct stat sst {
    }, dstat{};
    // Device and inode together identify a file, so another spelling of the same path is
    // recognised too.
    if (::fstat(in, &sst) == 0 && ::stat(dst.c_str(), &dstat) == 0 && sst.st_dev == dstat.st_dev &&
        sst.st_ino == dstat.st_ino) {
        ::close(in);
        return {};
    }

    // Opened only after the source, so a missing source leaves an existing destination untouched.
    int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return std::unexpected("Couldn't open dest file: " + OpError("open", dst, err));
    }
    auto copied = CopyFd(in, out, src, dst);
    ::close(in);
    if (!copied) {
        ::close(out);
        return std::unexpected("Writing to output file failed: " + copied.error());
    }
    // The copy must be complete before the source goes: a failing close of
    // the destination keeps the source.
    if (::close(out) != 0)
        return std::unexpected("Writing to output file failed: " + OpError("close", dst, errno));
    // When this fails, both files exist and the destination is complete.
    if (::unlink(src.c_str()) != 0)
        return std::unexpected("Failed removing original file: " + OpError("remove", src, errno));
    return {};
}

std::expected<void, std::string> MoveFile(const std::string& src, const std::string& dst) {
    if (::rename(src.c_str(), dst.c_str()) == 0) return {};
    int err = errno;
    // EXDEV is the one rename error that copying can get round; other errors are returned with
    // nothing copied.
    if (err == EXDEV) return MoveFileWindows(src, dst);
    return std::unexpected("rename " + src + " " + dst + ": " + ErrnoText(err));
}

}  // namespace tolva::helpers
