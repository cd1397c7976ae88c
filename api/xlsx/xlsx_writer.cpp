#include "api/xlsx/xlsx_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolva::helpers {
namespace {

// The temporary file of one workbook: created private, removed and closed
// on every way out.
class TempFile {
  public:
    explicit TempFile(const std::string& dir) : path_(dir + "/tolva-xlsx-XXXXXX") {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) return;
        ::fchmod(fd_, S_IRUSR | S_IWUSR);
    }
    ~TempFile() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // What the library wrote: read through the descriptor opened at
    // creation, so that it is this file whatever happens to the name.
    std::expected<std::string, std::string> Read() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
        std::string out(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
        return out;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// The system temp folder (TMPDIR, else /tmp); one that is not a folder is
// an error, not a reason to write elsewhere.
std::expected<std::string, std::string> TempDir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    return dir.string();
}

}  // namespace

std::string XlsxErrorText(lxw_error error) {
    const char* text = lxw_strerror(error);
    return text ? text : "workbook error";
}

std::expected<std::string, std::string> WriteXlsx(const std::function<XlsxStatus(lxw_workbook*)>& fill) {
    auto found = TempDir();
    if (!found) return std::unexpected(found.error());
    std::string dir = std::move(*found);
    TempFile file(dir);
    if (!file.ok())
        return std::unexpected("cannot create a temporary file: " + std::string(std::strerror(errno)));
    // The library's own scratch files go to the same folder; it removes each
    // right after opening it.
    lxw_workbook_options options{};
    options.tmpdir = dir.data();
    lxw_workbook* wb = workbook_new_opt(file.path().c_str(), &options);
    if (!wb) return std::unexpected(XlsxErrorText(LXW_ERROR_MEMORY_MALLOC_FAILED));
    XlsxStatus filled = fill(wb);
    // Closing writes the file and frees the workbook; it runs on a failed
    // fill too, whose file is then dropped.
    const lxw_error closed = workbook_close(wb);
    if (!filled) return std::unexpected(filled.error());
    if (closed != LXW_NO_ERROR) return std::unexpected(XlsxErrorText(closed));
    return file.Read();
}

void XlsxSheet::Text(uint32_t row, uint16_t col, std::string_view text, lxw_format* format) {
    if (Failed()) return;
    Keep(worksheet_write_string(ws_, row, col, std::string(text).c_str(), format));
}

void XlsxSheet::Number(uint32_t row, uint16_t col, double value, lxw_format* format) {
    if (Failed()) return;
    Keep(worksheet_write_number(ws_, row, col, std::isfinite(value) ? value : 0.0, format));
}

void XlsxSheet::Blank(uint32_t row, uint16_t col, lxw_format* format) {
    if (Failed()) return;
    Keep(worksheet_write_blank(ws_, row, col, format));
}

void XlsxSheet::Merge(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
                      std::string_view text, lxw_format* format) {
    if (Failed()) return;
    Keep(worksheet_merge_range(ws_, first_row, first_col, last_row, last_col, std::string(text).c_str(),
                               format));
}

void XlsxSheet::Style(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
                      lxw_format* format) {
    for (uint32_t r = first_row; r <= last_row; ++r)
        for (uint16_t c = first_col; c <= last_col; ++c) Blank(r, c, format);
}

XlsxStatus XlsxSheet::Status() const {
    if (Failed()) return std::unexpected(XlsxErrorText(error_));
    return {};
}

}  // namespace tolva::helpers
