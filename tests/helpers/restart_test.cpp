#include "api/helpers/restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace tolva::helpers {
namespace {

volatile std::sig_atomic_t g_terms = 0;
void OnTerm(int) {
    g_terms = g_terms + 1;
}

class RestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction sa {};
        sa.sa_handler = OnTerm;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, &old_);
        g_terms = 0;
    }
    void TearDown() override {
        // The closers capture locals of the test body by reference, so none may stay registered
        // once that body has returned.
        SetApiServerCloser(nullptr);
        ::sigaction(SIGTERM, &old_, nullptr);
    }
    struct sigaction old_ {};
};

TEST_F(RestartTest, WithoutAServerDoesNothing) {
    EXPECT_TRUE(ShutdownServerAndRestart());
    EXPECT_EQ(g_terms, 0);
}

TEST_F(RestartTest, AFailingCloseKeepsTheProcess) {
    int calls = 0;
    SetApiServerCloser([&] {
        ++calls;
        return false;
    });
    auto r = ShutdownServerAndRestart();
    EXPECT_FALSE(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_terms, 0);
}

TEST_F(RestartTest, ClosesTheServerThenSignalsItself) {
    bool closed = false;
    SetApiServerCloser([&] {
        closed = true;
        return true;
    });
    EXPECT_TRUE(ShutdownServerAndRestart());
    EXPECT_TRUE(closed);
    EXPECT_EQ(g_terms, 1);  // delivered before kill returns to a thread that does not block it
}

}  // namespace
}  // namespace tolva::helpers
