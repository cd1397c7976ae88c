// The container archive and the file server that serves its entries under
// /app/ to the main window.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct zip;

namespace tolva::shell {

// container.zip opened for reading: one libzip handle, used under a mutex.
class ContainerArchive {
  public:
    enum class ReadError { NotFound, Closed, Failed };

    ContainerArchive() = default;
    ~ContainerArchive();
    ContainerArchive(const ContainerArchive&) = delete;
    ContainerArchive& operator=(const ContainerArchive&) = delete;

    // Opens and checks the archive's structure.
    std::expected<void, std::string> open(const std::string& path);
    // Fails when the archive is not open (closed already or never opened).
    std::expected<void, std::string> close();
    bool is_open() const;
    // The content of one file entry ("container/main.html").
    std::expected<std::string, ReadError> read(const std::string& name) const;

  private:
    mutable std::mutex mu_;
    zip* z_ = nullptr;
};

// Serves GET (and HEAD, and OPTIONS) /app/<entry> from the archive with
// no-cache headers on the API's own server, under its own address and the
// loopback names only; other paths answer 404, other methods 405.
class ContainerServer {
  public:
    explicit ContainerServer(std::shared_ptr<ContainerArchive> archive);
    ~ContainerServer();
    ContainerServer(const ContainerServer&) = delete;
    ContainerServer& operator=(const ContainerServer&) = delete;

    // Binds `address` ("127.0.0.1:3001"; port 0 takes a free one).
    std::expected<void, std::string> bind(const std::string& address);
    // Serves on a thread of its own; when serving ends, "Server shutdown" and
    // the reason go to the standard output.
    void start();
    void stop();
    int port() const { return port_; }
    const std::string& host() const { return host_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<ContainerArchive> archive_;
    std::string host_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tolva::shell
