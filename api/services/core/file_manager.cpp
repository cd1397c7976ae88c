/*
 * Takes one uploaded file from a multipart form and sends its content straight back, writing
 * nothing to disk. Both handlers get the file through FormFile, whose error text becomes the
 * failure of the call.
 */
#include "api/services/core/file_manager.h"

#include <string>

#include "api/helpers/clock.h"
#include "api/http/router.h"
#include "api/services/serve.h"

namespace tolva::services {

namespace {

// The uploaded file of a form field, or the form reader's message.
db::Result<const api::UploadedFile*> FormFile(const api::Request& req, std::string_view field) {
    std::string type = req.header("Content-Type");
    // Searched for within the header, because the form's boundary follows the type.
    if (type.find("multipart/form-data") == std::string::npos)
        return std::unexpected(std::string("request Content-Type isn't multipart/form-data"));
    const api::UploadedFile* f = req.file(field);
    // Browsers send a file field left blank as a part with an empty filename, so that counts as no
    // file. A named file with no content passes.
    if (!f || f->filename.empty()) return std::unexpected(std::string("http: no such file"));
    return f;
}

}  // namespace

void FileManager::Handler(api::Router& r) {
    r.post("/filemanager/download/{type:[a-zA-Z]+}",
           [this](api::Request& q, api::Response& w) { download(q, w); });
    r.post("/filemanager/read", [this](api::Request& q, api::Response& w) { readFile(q, w); });
}

void FileManager::download(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<crud::Download> {
        const api::UploadedFile* f = TRY(FormFile(call.req, "exportFile"));
        // The route lets only letters into type. Example: type csv at second 1700000000 gives
        // export_1700000000.csv.
        return crud::Download{"export_" + std::to_string(helpers::UnixNow()) + "." + call.req.var("type"),
                              f->content};
    });
}

void FileManager::readFile(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<std::string> {
        const api::UploadedFile* f = TRY(FormFile(call.req, "importFile"));
        return f->content;
    });
}

}  // namespace tolva::services
