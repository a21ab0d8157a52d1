// A full disk and folders that cannot be written, made real with small tmpfs mounts and
// read-only bind mounts. Root ignores permission bits, so chmod could not stand in for them.
// Mounting needs privileges; where it is not permitted the tests are skipped.
#include "lib/backup_commands.hpp"
#include "lib/instance_lock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Each host is opened on data() plus this name, and the tests then look for its files in
// data()/k_app.
constexpr const char* k_app = "com.example.test";

// A mount that is undone when the fixture goes, even when an assertion failed half way.
class scoped_mount {
public:
    // Not copyable: two objects holding one path would unmount it twice, and the second call could
    // detach another mount lying beneath at the same place.
    scoped_mount() = default;
    scoped_mount(const scoped_mount&) = delete;
    scoped_mount& operator=(const scoped_mount&) = delete;
    ~scoped_mount() { undo(); }

    // Answers the error text, or an empty text once mounted.
    std::string tmpfs(const fs::path& at, std::size_t bytes) {
        // The size limit is what makes the disk fill quickly: 4 * 1024 * 1024 gives
        // "size=4194304,mode=0755". The folder must already exist, since mount does not create it.
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::strerror(errno);
        m_at = at;
        return {};
    }
    std::string read_only_bind(const fs::path& at) {
        // Binding the folder onto itself makes it a mount point of its own, so it can turn
        // read-only while the file system beneath stays writable.
        if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::strerror(errno);
        // Recorded before the remount, so that if the second step fails the plain bind is still
        // undone.
        m_at = at;
        // Linux ignores MS_RDONLY on the call that creates a bind, so the flag needs this second
        // call. MS_BIND beside MS_REMOUNT limits the change to this one mount point.
        if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return std::strerror(errno);
        }
        return {};
    }
    void undo() {
        // MNT_DETACH lets the unmount go through while a host still has files open below it, where
        // a plain unmount would answer EBUSY. Clearing the path afterwards makes a second undo,
        // such as the destructor's after an explicit call, do nothing.
        if (!m_at.empty()) ::umount2(m_at.c_str(), MNT_DETACH);
        m_at.clear();
    }

private:
    // Empty while nothing is mounted. It holds a single path, so a second mount through the same
    // object would forget the first; tests that need two use two objects.
    fs::path m_at;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper only the helper would end. The expression is evaluated once, and its empty
// answer means mounted.
#define MOUNT_OR_SKIP(expr)                                                              \
    do {                                                                                 \
        if (const std::string err_ = (expr); !err_.empty()) GTEST_SKIP() << "mount: " << err_; \
    } while (0)

// The tests mount a small tmpfs on data() first and, where needed, a read-only bind over it or
// over copias(). Commands then go through a host opened on data(), and the results are checked
// both through the host and on the disk itself.
class DiskFaults : public ::testing::Test {
protected:
    fs::path data() const { return m_tmp.path() / "datos"; }
    fs::path app_dir() const { return data() / k_app; }
    fs::path copias() const { return app_dir() / "copias"; }

    // Fills the file system at `dir` until a write fails; answers the filler file.
    fs::path fill(const fs::path& dir) {
        // Call this only after the tmpfs is mounted on `dir`; otherwise it would fill the
        // machine's real disk.
        const auto filler = dir / "relleno";
        FILE* f = std::fopen(filler.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        const std::string block(64 * 1024, 'r');
        // A short write is the sign that the disk is full. On a 4 MiB mount that comes after at
        // most 64 blocks of 64 KiB, fewer with a store already there.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
        std::fclose(f);
        return filler;
    }

    // Two short names, store_set and store_remove, are turned into the helpers' form: a removal of
    // key K becomes a store_write with ops [{"op":"del","key":K}]. Other commands pass through
    // unchanged.
    command_result call(host_commands& h, const char* command, json args = json::object()) {
        if (std::string_view(command) == "store_set") {
            return test::set_texts(h, {{args["key"].get<std::string>(), args["value"]}});
        }
        if (std::string_view(command) == "store_remove") {
            return test::call(h, "store_write", {{"ops", json::array({{{"op", "del"}, {"key", args["key"]}}})}});
        }
        return test::call(h, command, args);
    }
    // What the store holds, key → text.
    json stored(host_commands& h) { return test::load_texts(h); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed
    // listing is reported and gives an empty list.
    std::vector<std::string> listed(host_commands& h) {
        const auto r = call(h, "backup_list");
        EXPECT_TRUE(r.ok()) << r.text();
        return r.ok() ? json::parse(r.text()).get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    // Reads the folder directly, so a leftover temporary file shows up even if the host's own
    // listing omits it. Directory order is unspecified, hence the sort.
    std::vector<std::string> on_disk(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The folder must exist before a test can mount over it.
    void SetUp() override { fs::create_directories(data()); }

    // The order of these three matters: members are destroyed in reverse, so the inner bind goes
    // first, then the tmpfs, and the temporary folder last.
    test::temp_dir m_tmp;
    scoped_mount m_mount;
    scoped_mount m_inner_mount;
};

TEST_F(DiskFaults, AStoreWriteThatDoesNotFitAnswersAnErrorKeepsTheOldValueAndWorksOnceSpaceReturns) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 4 * 1024 * 1024));
    // Half of the 4 MiB disk: it cannot fit beside the filler, yet does once the filler is
    // removed.
    const std::string big(2 * 1024 * 1024, 'v');
    {
        auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
        ASSERT_TRUE(call(h, "store_set", {{"key", "raruzu_nota"}, {"value", "[1]"}}).ok());
        const auto filler = fill(data());

        // Refused as what it is, a full disk: the page tells the cashier that and nothing else.
        const auto sale = json{{"id", 7}, {"ts", 1}, {"nota", big}}.dump();
        // Both ways of writing are tried, a plain key and a recorded sale, and each must report
        // the full disk by kind and not only by failing.
        for (const auto& refused : {call(h, "store_set", {{"key", "raruzu_nota"}, {"value", big}}),
                                    call(h, "sale_record", {{"venta", sale}, {"stock", json::array()}, {"at", json::array()}})}) {
            EXPECT_FALSE(refused.ok());
            EXPECT_EQ(refused.what(), command_result::kind::no_space) << refused.text();
            EXPECT_FALSE(refused.text().empty());
        }
        const auto loaded = call(h, "store_load");
        ASSERT_TRUE(loaded.ok()) << loaded.text();
        EXPECT_EQ(test::texts_of(loaded), (json{{"raruzu_nota", "[1]"}}));

        // Space comes back: the very next write lands.
        fs::remove(filler);
        const auto again = call(h, "store_set", {{"key", "raruzu_nota"}, {"value", big}});
        ASSERT_TRUE(again.ok()) << again.text();
        ASSERT_TRUE(call(h, "store_set", {{"key", "raruzu_bcv"}, {"value", "40"}}).ok());
    }
    // The first host was destroyed with its block, so these values can only come from the disk.
    // ordered_json compares keys in order too, so raruzu_nota is expected before raruzu_bcv.
    auto reopened_owned = test::host_at(data(), k_app);
        auto& reopened = *reopened_owned;
    const auto loaded = call(reopened, "store_load");
    ASSERT_TRUE(loaded.ok()) << loaded.text();
    EXPECT_EQ(test::texts_of(loaded), (json{{"raruzu_nota", big}, {"raruzu_bcv", "40"}}));
}

TEST_F(DiskFaults, ABackupThatDoesNotFitAnswersAnErrorAndLeavesNoPartOfItself) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 4 * 1024 * 1024));
    auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
    const std::string name = "velk-tienda-20240105-093000.json";
    ASSERT_TRUE(call(h, "backup_write", {{"name", name}, {"contents", "{\"v\":1}"}}).ok());
    const auto filler = fill(data());

    const std::string big(1024 * 1024, 'b');
    // The first name replaces an existing copy and the second would create one; after either
    // failure the folder must hold just the original.
    for (const char* target : {"velk-tienda-20240105-093000.json", "velk-tienda-20240106-093000.json"}) {
        SCOPED_TRACE(target);
        const auto r = call(h, "backup_write", {{"name", target}, {"contents", big}});
        EXPECT_FALSE(r.ok());
        // Compared with the system's own text for ENOSPC, so the wording follows the platform and
        // is not fixed here.
        EXPECT_EQ(r.text(), std::error_code(ENOSPC, std::generic_category()).message());
        // The earlier copy of the same name is whole; no new or temporary file is left.
        EXPECT_EQ(test::read_file(copias() / name), "{\"v\":1}");
        EXPECT_EQ(listed(h), std::vector<std::string>{name});
        EXPECT_EQ(on_disk(copias()), std::vector<std::string>{name});
    }

    fs::remove(filler);
    ASSERT_TRUE(call(h, "backup_write", {{"name", "velk-tienda-20240106-093000.json"}, {"contents", big}}).ok());
    EXPECT_EQ(test::read_file(copias() / "velk-tienda-20240106-093000.json"), big);
}

TEST_F(DiskFaults, AReadOnlyCopiasFolderAnswersTheSystemErrorAndTheStoreKeepsWorking) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 4 * 1024 * 1024));
    auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
    const std::string name = "velk-tienda-20240105-093000.json";
    ASSERT_TRUE(call(h, "backup_write", {{"name", name}, {"contents", "uno"}}).ok());
    // Bound only after the first copy is written, so that the folder exists and holds something to
    // list, read and try to delete.
    MOUNT_OR_SKIP(m_inner_mount.read_only_bind(copias()));

    const std::string read_only = std::error_code(EROFS, std::generic_category()).message();
    EXPECT_EQ(call(h, "backup_write", {{"name", "velk-tienda-20240106-093000.json"}, {"contents", "dos"}}).text(),
              read_only);
    EXPECT_EQ(call(h, "backup_write", {{"name", name}, {"contents", "dos"}}).text(), read_only);
    EXPECT_EQ(call(h, "backup_delete", {{"name", name}}).text(), read_only);
    EXPECT_EQ(listed(h), std::vector<std::string>{name});
    // backup_read answers the contents as a JSON string, so it is parsed before comparing.
    EXPECT_EQ(json::parse(call(h, "backup_read", {{"name", name}}).text()), "uno");

    // The store file lies in app_dir(), outside the read-only bind, so sales must still be
    // recorded.
    ASSERT_TRUE(call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[1]"}}).ok());
    EXPECT_EQ(stored(h), (json{{"raruzu_ventas", "[1]"}}));

    m_inner_mount.undo();
    EXPECT_TRUE(call(h, "backup_write", {{"name", "velk-tienda-20240106-093000.json"}, {"contents", "dos"}}).ok());
}

TEST_F(DiskFaults, AStoreOnAReadOnlyDataFolderLoadsWhatItHoldsAndRefusesWrites) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 4 * 1024 * 1024));
    {
        // The block closes this host before the folder turns read-only, so the next one opens a
        // store already at rest.
        auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
        ASSERT_TRUE(call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[1]"}}).ok());
    }
    MOUNT_OR_SKIP(m_inner_mount.read_only_bind(data()));

    auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
    const auto loaded = call(h, "store_load");
    ASSERT_TRUE(loaded.ok()) << loaded.text();
    EXPECT_EQ(test::texts_of(loaded), (json{{"raruzu_ventas", "[1]"}}));
    for (const auto& r : {call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[2]"}}),
                          call(h, "store_remove", {{"key", "raruzu_ventas"}}),
                          call(h, "sale_record", {{"venta", R"({"id":8,"ts":1})"}, {"stock", json::array()}, {"at", json::array()}}),
                          call(h, "backup_write", {{"name", "a.json"}, {"contents", "x"}})}) {
        EXPECT_FALSE(r.ok());
        // A folder that cannot be written is not a full disk.
        EXPECT_EQ(r.what(), command_result::kind::refused) << r.text();
        EXPECT_FALSE(r.text().empty());
    }
    EXPECT_EQ(stored(h), (json{{"raruzu_ventas", "[1]"}}));

    // Writable again: the same handler writes without a restart.
    m_inner_mount.undo();
    const auto set = call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[2]"}});
    ASSERT_TRUE(set.ok()) << set.text();
    auto reopened_owned = test::host_at(data(), k_app);
        auto& reopened = *reopened_owned;
    EXPECT_EQ(stored(reopened), (json{{"raruzu_ventas", "[2]"}}));
}

TEST_F(DiskFaults, AStoreLeftByAKilledProcessIsReadWholeFromAReadOnlyDataFolder) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 4 * 1024 * 1024));
    // The child shares the parent's mounts, so what it writes to the tmpfs stays for the parent to
    // open after its death.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
        const bool ok = call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[1]"}}).ok() &&
                        call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[1,2]"}}).ok();
        // SIGKILL runs no destructors, so the host gets no chance to close its store. If a write
        // failed, _exit(3) ends the child without returning into the test runner or undoing the
        // parent's mount.
        if (ok) ::raise(SIGKILL);  // the log is left behind, not yet folded into the file
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Fails when the child left by _exit(3), that is, when one of its writes was refused.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(app_dir() / "velk.sqlite-wal"));
    MOUNT_OR_SKIP(m_inner_mount.read_only_bind(data()));

    auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
    const auto loaded = call(h, "store_load");
    ASSERT_TRUE(loaded.ok()) << loaded.text();
    // Holding "[1,2]" and not "[1]" shows that the last write before the kill is read as well.
    EXPECT_EQ(test::texts_of(loaded), (json{{"raruzu_ventas", "[1,2]"}}));
    EXPECT_FALSE(call(h, "store_set", {{"key", "raruzu_ventas"}, {"value", "[3]"}}).ok());
}

// The store layer shows what a read-only folder holds (above), but the program does not start on
// one: it could not record a sale. It says the folder is read-only, not that the disk is full.
TEST_F(DiskFaults, AReadOnlyDataFolderIsNamedAsSuchAndTheLockIsNotTaken) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 1024 * 1024));
    // Taken once while writable, so that app_dir() exists for the first case below; the result is
    // a temporary that ends with this statement.
    ASSERT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(data_layout(app_dir()))));
    MOUNT_OR_SKIP(m_inner_mount.read_only_bind(data()));
    for (const auto& folder : {app_dir(), data() / "com.example.otra"}) {  // one made before, one that cannot be made
        SCOPED_TRACE(folder.string());
        const auto taken = instance_lock::acquire(data_layout(folder));
        // Null when the lock was acquired, which is the failure the next line catches.
        const auto* why = std::get_if<std::string>(&taken);
        ASSERT_NE(why, nullptr);
        EXPECT_NE(why->find("es de solo lectura"), std::string::npos) << *why;
        EXPECT_NE(why->find(folder.string()), std::string::npos) << *why;
        EXPECT_EQ(why->find("espacio"), std::string::npos) << *why;
    }
}

// Unlike the read-only test with a stored sale, nothing was written before the bind, so there is
// no store to load. Building the host must still work, and the errors come from the commands.
TEST_F(DiskFaults, AFreshReadOnlyDataFolderAnswersErrorsFromEveryCommand) {
    MOUNT_OR_SKIP(m_mount.tmpfs(data(), 1024 * 1024));
    MOUNT_OR_SKIP(m_inner_mount.read_only_bind(data()));
    auto h_owned = test::host_at(data(), k_app);
        auto& h = *h_owned;
    for (const char* command : {"store_load", "backup_list"}) {
        const auto r = call(h, command);
        EXPECT_FALSE(r.ok()) << command;
        EXPECT_FALSE(r.text().empty()) << command;
    }
    EXPECT_FALSE(call(h, "store_set", {{"key", "raruzu_a"}, {"value", "1"}}).ok());
}

}  // namespace
}  // namespace velk
