#include "api/services/core/file_manager.h"

#include <string>

#include "api/helpers/clock.h"
#include "api/models/api_result.h"
#include "api/router.h"

namespace tolva::services {

namespace {

// The uploaded file of a form field, or the form reader's message.
const api::UploadedFile* FormFile(const api::Request& req, std::string_view field, std::string& error) {
    std::string type = req.header("Content-Type");
    if (type.find("multipart/form-data") == std::string::npos) {
        error = "request Content-Type isn't multipart/form-data";
        return nullptr;
    }
    const api::UploadedFile* f = req.file(field);
    if (!f || f->filename.empty()) error = "http: no such file";
    return f && !f->filename.empty() ? f : nullptr;
}

}  // namespace

void FileManager::Handler(api::Router& r) {
    r.post("/filemanager/download/{type:[a-zA-Z]+}",
           [this](api::Request& q, api::Response& w) { download(q, w); });
    r.post("/filemanager/read", [this](api::Request& q, api::Response& w) { readFile(q, w); });
}

void FileManager::download(api::Request& req, api::Response& res) {
    std::string error;
    const api::UploadedFile* f = FormFile(req, "exportFile", error);
    if (!f) return models::APIResult{}.SetError(res, error);
    res.status = 200;
    res.set_header("Access-Control-Allow-Headers", "Range");
    res.set_header("Access-Control-Expose-Headers", "Content-Disposition");
    res.content_type = "application/octet-stream";
    res.set_header("Content-Type", "application/octet-stream");
    res.set_header("Content-Disposition", "attachment; filename=export_" +
                                              std::to_string(helpers::UnixNow()) + "." + req.var("type"));
    res.set_header("Expires", "0");
    res.set_header("Content-Transfer-Encoding", "Binary");
    res.set_header("Content-Control", "private, no-transform, no-store, must-revalidate");
    res.body = f->content;
}

void FileManager::readFile(api::Request& req, api::Response& res) {
    std::string error;
    const api::UploadedFile* f = FormFile(req, "importFile", error);
    if (!f) return models::APIResult{}.SetError(res, error);
    models::APIResult{}.SetSuccess(res, f->content);
}

}  // namespace tolva::services
