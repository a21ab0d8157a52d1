#include "lib/instance_lock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

namespace velk {
namespace {

TEST(InstanceLock, ASecondStartFindsTheFolderTakenAndIsAnsweredByTheFirst) {
    test::temp_dir tmp;
    const data_layout layout(tmp.path() / "com.example.test");
    auto first = instance_lock::acquire(layout);
    ASSERT_TRUE(std::holds_alternative<instance_lock>(first));
    std::atomic<int> knocks{0};
    std::get<instance_lock>(first).listen([&](std::string_view request) {
        ++knocks;
        return std::string(request == k_knock_present ? k_answer_window : "?");
    });

    EXPECT_TRUE(std::holds_alternative<instance_lock::busy>(instance_lock::acquire(layout)));
    EXPECT_EQ(knock(layout, k_knock_present), std::string(k_answer_window));
    EXPECT_EQ(knocks.load(), 1);

    // Another data folder (another identifier, another user) is free.
    EXPECT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(data_layout(tmp.path() / "com.example.otra"))));

    // Once the first is gone, the folder is free again and nobody answers the door.
    first = std::string("soltado");
    EXPECT_FALSE(knock(layout, k_knock_present).has_value());
    EXPECT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(layout)));
}

#ifndef _WIN32  // fork; on Windows the serve-mode tests under Wine kill a holder and start again
TEST(InstanceLock, AKilledHolderNeverLeavesTheFolderLocked) {
    test::temp_dir tmp;
    const data_layout layout(tmp.path() / "com.example.test");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = instance_lock::acquire(layout);
        if (!std::holds_alternative<instance_lock>(lock)) ::_exit(3);
        std::get<instance_lock>(lock).listen([](std::string_view) { return std::string(k_answer_serving); });
        const char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(std::holds_alternative<instance_lock::busy>(instance_lock::acquire(layout)));
    EXPECT_EQ(knock(layout, k_knock_present), std::string(k_answer_serving));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The door's socket file is still there, but no one is behind it; the lock went with the process.
    EXPECT_FALSE(knock(layout, k_knock_present).has_value());
    auto again = instance_lock::acquire(layout);
    ASSERT_TRUE(std::holds_alternative<instance_lock>(again));
    std::get<instance_lock>(again).listen([](std::string_view) { return std::string(k_answer_window); });
    EXPECT_EQ(knock(layout, k_knock_present), std::string(k_answer_window));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

}  // namespace
}  // namespace velk
