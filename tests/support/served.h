// A bare server over a router of the test's own, on a free loopback port,
// for cases the API's routes do not offer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "api/http/server.h"

namespace tolva::test {

struct Served {
    api::Router router;
    api::ServerOptions options;
    std::unique_ptr<api::Server> server;
    std::thread thread;
    int port = 0;

    explicit Served(api::ServerOptions o = {}) : options(std::move(o)) {}
    ~Served() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    void start() {
        server = std::make_unique<api::Server>(router, options);
        auto p = server->bind("127.0.0.1:0");
        ASSERT_TRUE(p) << p.error();
        port = *p;
        thread = std::thread([this] { server->serve(); });
    }
};

}  // namespace tolva::test
