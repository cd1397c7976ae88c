// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolva::testing {

class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // tmpl then holds the real name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-helpers-XXXXXX").string();
        // On failure the path stays empty, which tells the destructor that there is nothing to
        // remove.
        path_ = ::mkdtemp(tmpl.data()) ? tmpl + "/" : "";
    }
    ~TempDir() {
        // With an error code remove_all reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the original still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with a trailing separator.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // when write returns.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

  private:
    std::string path_;
};

}  // namespace tolva::testing
