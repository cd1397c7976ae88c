// The file echo of the pages: a file the page built comes back as a download
// (so the browser saves it), or an uploaded file's content comes back as text.
#pragma once

namespace tolva::api {
class Router;
struct Request;
struct Response;
}  // namespace tolva::api

namespace tolva::services {

class FileManager {
  public:
    void Handler(api::Router& r);
    // The upload "exportFile" as a download named export_<unix seconds>.<type>.
    void download(api::Request& req, api::Response& res);
    // The upload "importFile" as a text result.
    void readFile(api::Request& req, api::Response& res);
};

}  // namespace tolva::services
