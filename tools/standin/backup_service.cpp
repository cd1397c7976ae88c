// The backup service of the stand-in: each account's uploads are kept under
// <data>/backups/<account>/ as "<number>.db", numbered upwards.
//
//   POST /uploads           multipart field "file", streamed to disk: {"message":"SUCCESS"}
//   GET  /backup-list       {"status":"SUCCESS","items":[{"id","key","filename","created"}]}
//   POST /download/<name>   the file, streamed; 404 when the account has none of that name
//
// Every request carries a token of the maker's services (HS256 with the
// installation's service key, "key" the account, "exp" not passed); uploads
// and downloads name their file in the "file" claim, a bare file name.
//
// With --control, POST /control/backup/download {"mode": ...} sets how the
// downloads answer from then on: "normal", "empty" (status 200, no body),
// "partial" (the connection cut mid-body), "silent" (no answer at all),
// "corrupt" (the stored file with its pages damaged) or "foreign" (a sound
// database under another account's key). POST /control/backup/list
// {"answer": ...} makes the list answer that JSON text as it stands (null
// gives back the real list).
// /control/backup/hold (hold.h) holds every download before its answer until
// the test lets it go.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "api/helpers/nlohmann_json.h"
#include "tools/standin/backup_store.h"
#include "tools/standin/hold.h"
#include "tools/standin/standin.h"

namespace tolva::standin {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

enum class DownloadMode { Normal, Empty, Partial, Silent, Corrupt, Foreign };

std::optional<DownloadMode> ModeNamed(const std::string& s) {
    if (s == "normal") return DownloadMode::Normal;
    if (s == "empty") return DownloadMode::Empty;
    if (s == "partial") return DownloadMode::Partial;
    if (s == "silent") return DownloadMode::Silent;
    if (s == "corrupt") return DownloadMode::Corrupt;
    if (s == "foreign") return DownloadMode::Foreign;
    return std::nullopt;
}

void SendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void Message(httplib::Response& res, int status, std::string_view message) {
    ojson r;
    r["message"] = message;
    SendJson(res, status, r);
}

struct Backups {
    Context& ctx;
    std::atomic<DownloadMode> mode{DownloadMode::Normal};
    Hold hold;                               // downloads wait here without a word while held
    std::optional<std::string> list_answer;  // guarded by ctx.mu

    fs::path Folder(const std::string& account) const { return fs::path(ctx.data_dir + "backups") / account; }

    // The stored backups of an account by number.
    std::vector<std::pair<uint64_t, fs::path>> List(const std::string& account) const {
        return StoredBackups(Folder(account));
    }
};

// A file sent piece by piece; `damage` flips one byte in every 512 past the
// first 4 KB (the header page stays readable, every other page is broken).
struct SentFile {
    int fd = -1;
    uint64_t size = 0;
    bool damage = false;
    std::string remove_after;  // a file made for this answer only
    ~SentFile() {
        if (fd >= 0) ::close(fd);
        if (!remove_after.empty()) ::unlink(remove_after.c_str());
    }
};

bool SendPiece(SentFile& f, size_t offset, size_t length, httplib::DataSink& sink, uint64_t stop_at) {
    if (offset >= stop_at) return false;  // cut: the connection is closed mid-body
    char buf[64 * 1024];
    size_t want = std::min<size_t>({length, sizeof buf, static_cast<size_t>(stop_at - offset)});
    ssize_t got = ::pread(f.fd, buf, want, static_cast<off_t>(offset));
    if (got <= 0) return false;
    if (f.damage)
        for (ssize_t i = 0; i < got; ++i)
            if (offset + i >= 4096 && (offset + i) % 512 == 300) buf[i] = static_cast<char>(buf[i] ^ 0x5a);
    return sink.write(buf, static_cast<size_t>(got));
}

void Download(Backups& b, const httplib::Request& req, httplib::Response& res) {
    auto claims = VerifyBackupToken(req.get_header_value("Authorization"));
    if (!claims) return Message(res, 401, "Unauthorized");
    std::string name = req.matches[1];
    if (!BackupNumber(name) || claims->file != name) return Message(res, 400, "Bad file name");
    fs::path path = b.Folder(claims->account) / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return Message(res, 404, "Backup not found");

    b.hold.pass();
    DownloadMode mode = b.mode.load();
    if (mode == DownloadMode::Silent) {
        // Holds the connection without a word until the client gives up.
        for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Message(res, 500, "Gave up");
    }
    if (mode == DownloadMode::Empty) {
        res.status = 200;
        res.set_content("", "application/octet-stream");
        return;
    }
    auto f = std::make_shared<SentFile>();
    std::string source = path.string();
    if (mode == DownloadMode::Foreign) {
        auto made = MakeForeignDatabase(b.ctx);
        if (!made) return Message(res, 500, "Cannot make the file");
        source = *made;
        f->remove_after = *made;
    }
    f->fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f->fd < 0 || ::fstat(f->fd, &st) != 0) return Message(res, 500, "Cannot read the backup");
    f->size = static_cast<uint64_t>(st.st_size);
    f->damage = mode == DownloadMode::Corrupt;
    const uint64_t stop_at = mode == DownloadMode::Partial ? f->size / 2 : f->size;
    res.status = 200;
    res.set_content_provider(
        static_cast<size_t>(f->size), "application/octet-stream",
        [f, stop_at](size_t offset, size_t length, httplib::DataSink& sink) {
            return SendPiece(*f, offset, length, sink, stop_at);
        },
        [f](bool) {});
}

void UploadFile(Backups& b, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
    auto claims = VerifyBackupToken(req.get_header_value("Authorization"));
    if (!claims) return Message(res, 401, "Unauthorized");
    // The file claim names the file, never where it lay on the machine.
    if (!IsBareName(claims->file)) return Message(res, 400, "Bad file name");
    if (!req.is_multipart_form_data()) return Message(res, 400, "Expected a multipart form");
    fs::path folder = b.Folder(claims->account);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Message(res, 500, "Cannot store the backup");
    std::string part = (folder / ".upload-XXXXXX").string();
    int fd = ::mkstemp(part.data());
    if (fd < 0) return Message(res, 500, "Cannot store the backup");
    ::close(fd);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);

    bool in_file = false, failed = false;
    int seen = 0;
    reader(
        [&](const httplib::MultipartFormData& item) {
            in_file = item.name == "file";
            if (in_file) seen++;
            return seen <= 1;
        },
        [&](const char* data, size_t n) {
            if (!in_file) return true;
            out.write(data, static_cast<std::streamsize>(n));
            failed = failed || !out;
            return !failed;
        });
    out.close();
    if (failed || !out || seen != 1) {
        ::unlink(part.c_str());
        return Message(res, 400, seen == 1 ? "Cannot store the backup" : "Expected one file part \"file\"");
    }
    uint64_t next = 1;
    {
        std::lock_guard lock(b.ctx.mu);
        auto stored = b.List(claims->account);
        if (!stored.empty()) next = stored.back().first + 1;
        fs::rename(part, folder / (std::to_string(next) + ".db"), ec);
    }
    if (ec) {
        ::unlink(part.c_str());
        return Message(res, 500, "Cannot store the backup");
    }
    Message(res, 200, "SUCCESS");
}

void ListBackups(Backups& b, const httplib::Request& req, httplib::Response& res) {
    auto claims = VerifyBackupToken(req.get_header_value("Authorization"));
    if (!claims) return Message(res, 401, "Unauthorized");
    ojson items = ojson::array();
    std::lock_guard lock(b.ctx.mu);
    if (b.list_answer) {
        res.set_content(*b.list_answer, "application/json");
        return;
    }
    for (const auto& [n, path] : b.List(claims->account)) {
        ojson item;
        item["id"] = n;
        item["key"] = claims->account;
        item["filename"] = path.filename().string();
        item["created"] = Created(path);
        items.push_back(std::move(item));
    }
    ojson r;
    r["status"] = "SUCCESS";
    r["items"] = std::move(items);
    SendJson(res, 200, r);
}

}  // namespace

void RegisterBackups(httplib::Server& srv, Context& ctx) {
    auto b = std::make_shared<Backups>(ctx);
    srv.Post("/uploads", [b](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { UploadFile(*b, req, res, reader); });
    srv.Get("/backup-list",
            [b](const httplib::Request& req, httplib::Response& res) { ListBackups(*b, req, res); });
    srv.Post(R"(/download/([^/]+))",
             [b](const httplib::Request& req, httplib::Response& res) { Download(*b, req, res); });
    if (!ctx.control) return;
    srv.Post("/control/backup/download", [b](const httplib::Request& req, httplib::Response& res) {
        auto doc = nlohmann::json::parse(req.body, nullptr, false);
        std::optional<DownloadMode> mode;
        if (doc.is_object() && doc.contains("mode") && doc["mode"].is_string())
            mode = ModeNamed(doc["mode"].get<std::string>());
        if (!mode) return Message(res, 400, "Unknown mode");
        b->mode = *mode;
        Message(res, 200, "SUCCESS");
    });
    ServeHold(srv, "/control/backup/hold", b->hold);
    srv.Post("/control/backup/list", [b](const httplib::Request& req, httplib::Response& res) {
        auto doc = nlohmann::json::parse(req.body, nullptr, false);
        if (!doc.is_object() || !doc.contains("answer")) return Message(res, 400, "Expected an answer");
        std::lock_guard lock(b->ctx.mu);
        if (doc["answer"].is_null())
            b->list_answer.reset();
        else
            b->list_answer = doc["answer"].dump();
        Message(res, 200, "SUCCESS");
    });
}

}  // namespace tolva::standin
