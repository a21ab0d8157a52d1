#include "lib/instance_lock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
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

#ifndef _WIN32  // permission bits; the read-only folder is in disk_faults_test
// A lock file the user may not open leaves nothing to keep a second program off the store: the
// program is told why and does not start. Root ignores permission bits, so as root the taking is
// tried by a child that has become an ordinary user.
TEST(InstanceLock, ALockFileThatCannotBeOpenedIsAReasonNotToStart) {
    test::temp_dir tmp;
    const data_layout layout(tmp.path() / "com.example.test");
    ASSERT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(layout)));  // makes the folder and the file
    constexpr uid_t nobody = 65534;
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(tmp.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(layout.root().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(layout.lock_file().c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(layout.lock_file().c_str(), 0), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
        const auto taken = instance_lock::acquire(layout);
        const auto* why = std::get_if<std::string>(&taken);
        const std::string text = why ? *why : std::string(std::holds_alternative<instance_lock>(taken) ? "tomado" : "ocupado");
        if (::write(answer[1], text.data(), text.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text.find("no tiene permiso para usar"), std::string::npos) << text;
    EXPECT_NE(text.find("velk.lock"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace velk
