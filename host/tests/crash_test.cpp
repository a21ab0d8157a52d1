// The host killed at random moments while it writes copies and store values: after each kill
// every copy on disk is one whole version, and the store holds, for each key, the last value
// whose write was answered or a later one.
#include "lib/test_switches.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* k_app = "com.example.test";
constexpr int k_slots = 3;  // copy names and store keys written in turn

// Version `n` of a text: its number first, then a body that depends on the number, so a mix of
// two versions or a cut-off one never equals any version.
std::string version(const std::string& label, int n, std::size_t size) {
    std::string out = label + "#" + std::to_string(n) + ";";
    std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(n);
    while (out.size() < size) {
        x = x * 16777619u + 1013904223u;
        out.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    return out;
}

std::string copy_name(int slot) { return "velk-tienda-2024010" + std::to_string(slot) + "-093000.json"; }
std::string store_key(int slot) { return "raruzu_clave" + std::to_string(slot); }
std::string copy_version(int n) { return version("copia", n, 512 * 1024 + (n % 7) * 4096); }
std::string store_version(int n) { return version("valor", n, 96 * 1024 + (n % 5) * 1024); }

// The version number a text claims, or -1.
int claimed(const std::string& text) {
    const auto hash = text.find('#');
    const auto semi = text.find(';');
    if (hash == std::string::npos || semi == std::string::npos || semi < hash) return -1;
    return std::atoi(text.substr(hash + 1, semi - hash - 1).c_str());
}

struct ack {
    std::int32_t kind;  // 0 copy, 1 store
    std::int32_t n;
};

// Runs `writer` in a child process that reports each answered write on the pipe it is given,
// kills it with SIGKILL at a random moment after its first answer (whatever the machine's speed,
// every round interrupts a burst already under way) and answers what it reported.
std::vector<ack> run_and_kill(const std::function<void(int ack_fd)>& writer, std::mt19937& random, int max_delay_ms) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        writer(pipe_fds[1]);
        ::_exit(6);
    }
    ::close(pipe_fds[1]);
    std::vector<ack> acks;
    ack a{};
    if (::read(pipe_fds[0], &a, sizeof a) == sizeof a) acks.push_back(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_delay_ms)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    while (::read(pipe_fds[0], &a, sizeof a) == sizeof a) acks.push_back(a);
    ::close(pipe_fds[0]);
    return acks;
}

[[noreturn]] void write_until_killed(const fs::path& data, int first, int ack_fd) {
    auto h = test::host_at(data, k_app);
    for (int n = first;; ++n) {
        const int slot = n % k_slots;
        const auto wrote = test::call(*h, "backup_write", {{"name", copy_name(slot)}, {"contents", copy_version(n)}});
        if (!wrote.ok()) ::_exit(3);
        ack a{0, n};
        if (::write(ack_fd, &a, sizeof a) != sizeof a) ::_exit(4);
        const auto set = test::set_texts(*h, {{store_key(slot), store_version(n)}});
        if (!set.ok()) ::_exit(5);
        a = {1, n};
        if (::write(ack_fd, &a, sizeof a) != sizeof a) ::_exit(4);
    }
}

TEST(CrashDuringWrites, EveryKillLeavesWholeCopiesAndTheAnsweredStoreValues) {
    test::temp_dir tmp;
    const auto data = tmp.path();
    const auto copias = data / k_app / "copias";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    // The newest answered version of each copy name and store key, over every round so far.
    std::array<int, k_slots> copy_acked{-1, -1, -1};
    std::array<int, k_slots> store_acked{-1, -1, -1};
    int next = 0;

    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto acks = run_and_kill([&](int fd) { write_until_killed(data, next, fd); }, random, 40);
        ASSERT_FALSE(acks.empty()) << "the writer answered nothing";
        for (const auto& answered : acks) {
            auto& acked = answered.kind == 0 ? copy_acked : store_acked;
            acked[answered.n % k_slots] = std::max(acked[answered.n % k_slots], answered.n);
            next = std::max(next, answered.n + 1);
        }
        // Versions the killed writer may have started without answering.
        next += 2;

        // Every velk-tienda file is one whole version, never older than its last answered one.
        if (fs::exists(copias)) {
            for (const auto& entry : fs::directory_iterator(copias)) {
                const auto name = entry.path().filename().string();
                if (!name.starts_with("velk-tienda-")) continue;
                const auto text = test::read_file(entry.path());
                const int n = claimed(text);
                ASSERT_GE(n, 0) << name;
                EXPECT_EQ(name, copy_name(n % k_slots));
                EXPECT_TRUE(text == copy_version(n)) << name << " holds a broken version " << n;
                EXPECT_GE(n, copy_acked[n % k_slots]) << name;
            }
        }
        for (int slot = 0; slot < k_slots; ++slot) {
            if (copy_acked[slot] >= 0) EXPECT_TRUE(fs::exists(copias / copy_name(slot))) << copy_name(slot);
        }

        // The store opens and holds, per key, the answered value or a later one.
        auto reader = test::host_at(data, k_app);
        const auto loaded = test::call(*reader, "store_load");
        ASSERT_TRUE(loaded.ok()) << loaded.text();
        const auto map = test::texts_of(loaded);
        for (int slot = 0; slot < k_slots; ++slot) {
            if (store_acked[slot] < 0) continue;
            ASSERT_TRUE(map.contains(store_key(slot))) << store_key(slot);
            const auto text = map[store_key(slot)].get<std::string>();
            const int n = claimed(text);
            EXPECT_GE(n, store_acked[slot]) << store_key(slot);
            EXPECT_TRUE(text == store_version(n)) << store_key(slot) << " holds a broken version " << n;
        }

        // A copy interrupted while being written leaves nothing the list shows.
        const auto listed = test::call(*reader, "backup_list");
        ASSERT_TRUE(listed.ok()) << listed.text();
        for (const auto& name : json::parse(listed.text())) {
            EXPECT_TRUE(name.get<std::string>().starts_with("velk-tienda-")) << name;
        }
    }
}

// A sale and its stock change go to the host in one write: killed at any moment, the store holds
// both or neither, never a sale without its stock change or the other way round.
[[noreturn]] void sell_until_killed(const fs::path& data, int ack_fd) {
    auto h = test::host_at(data, k_app);
    const auto loaded = json::parse(test::call(*h, "store_load").text())["claves"];
    std::int64_t version = 0;
    int sold = 0;
    for (const auto& c : loaded) {
        if (c["k"] == "raruzu_ventas") {
            version = c["v"].get<std::int64_t>();
            sold = static_cast<int>(c["f"].size());
        }
    }
    for (int n = sold;; ++n) {
        const json ops = json::array({
            {{"op", "splice"}, {"key", "raruzu_ventas"}, {"base", version}, {"at", 0}, {"remove", 0},
             {"rows", {"{\"id\":" + std::to_string(n) + ",\"relleno\":\"" + std::string(2000, 'x') + "\"}"}}},
            {{"op", "set"}, {"key", "raruzu_stock"}, {"text", std::to_string(1000000 - n - 1)}},
        });
        const auto r = test::call(*h, "store_write", {{"ops", ops}});
        if (!r.ok()) ::_exit(5);
        version = json::parse(r.text())["v"]["raruzu_ventas"].get<std::int64_t>();
        const ack a{1, n};
        if (::write(ack_fd, &a, sizeof a) != sizeof a) ::_exit(4);
    }
}

TEST(CrashDuringWrites, ASaleAndItsStockChangeLandTogetherOrNotAtAll) {
    test::temp_dir tmp;
    {
        auto h = test::host_at(tmp.path(), k_app);
        ASSERT_TRUE(test::call(*h, "store_write", {{"ops", json::array({{{"op", "rows"}, {"key", "raruzu_ventas"}, {"rows", json::array()}},
                                                                       {{"op", "set"}, {"key", "raruzu_stock"}, {"text", "1000000"}}})}}).ok());
    }
    std::mt19937 random(std::random_device{}());
    int answered = 0;
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& a : run_and_kill([&](int fd) { sell_until_killed(tmp.path(), fd); }, random, 30)) {
            answered = std::max(answered, a.n + 1);
        }

        auto reader = test::host_at(tmp.path(), k_app);
        const auto texts = test::load_texts(*reader);
        const auto sales = json::parse(texts["raruzu_ventas"].get<std::string>()).size();
        const auto stock = std::stoi(texts["raruzu_stock"].get<std::string>());
        EXPECT_EQ(static_cast<int>(sales), 1000000 - stock);
        EXPECT_GE(static_cast<int>(sales), answered);
    }
}

// Sales sent as sale_record: one product whose stock is lowered by one unit per sale.
constexpr std::int64_t k_start_stock = 1000000;

std::string counted_sale(int n) {
    return "{\"id\":" + std::to_string(n) + ",\"ts\":" + std::to_string(n) +
           ",\"items\":[{\"productId\":1,\"talla\":\"M\",\"qty\":1}],\"relleno\":\"" + std::string(2000, 'x') + "\"}";
}
json counted_sale_args(int n) {
    return {{"venta", counted_sale(n)}, {"stock", json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}})},
            {"at", json::array({0})}};
}

void seed_one_product(const fs::path& data) {
    auto h = test::host_at(data, k_app);
    ASSERT_TRUE(test::set_texts(*h, {{"raruzu_ventas", "[]"},
                                     {"raruzu_productos", "[{\"id\":1,\"variants\":[{\"talla\":\"M\",\"stock\":" +
                                                              std::to_string(k_start_stock) + "}]}]"}}).ok());
}

// The ids of the stored sales (each must appear once) and the product's stock.
struct sold_state {
    std::vector<int> ids;
    std::int64_t stock = 0;
};
sold_state sold_in(host_commands& h) {
    const auto texts = test::load_texts(h);
    sold_state out;
    for (const auto& v : json::parse(texts["raruzu_ventas"].get<std::string>())) out.ids.push_back(v["id"].get<int>());
    out.stock = json::parse(texts["raruzu_productos"].get<std::string>())[0]["variants"][0]["stock"].get<std::int64_t>();
    return out;
}

json sales_status(host_commands& h, std::optional<int> id = std::nullopt) {
    json args = json::object();
    if (id) args["id"] = *id;
    return json::parse(test::call(h, "sale_status", args).text())["ventas"];
}

// The program ends between storing a sale and answering it (the kill that made a cashier charge
// twice): after the restart the store knows the sale is stored, the page that asks is told so,
// and sending it again stores nothing.
TEST(CrashDuringWrites, ASaleStoredWhoseAnswerWasLostIsToldAsStoredAndNeverStoredTwice) {
    test::temp_dir tmp;
    seed_one_product(tmp.path());
    const pid_t child = ::fork();
    if (child == 0) {
        test_switches::set_stop_after("sale_record");
        auto h = test::host_at(tmp.path(), k_app);
        if (!test::call(*h, "sale_announce", {{"venta", counted_sale(7)}}).ok()) ::_exit(3);
        test::call(*h, "sale_record", counted_sale_args(7));
        ::_exit(4);  // the answer came: the program did not stop where it should
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), k_stopped_status);

    auto h = test::host_at(tmp.path(), k_app);
    const auto open = sales_status(*h);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["id"], 7);
    EXPECT_EQ(open[0]["guardada"], true);
    EXPECT_EQ(open[0]["venta"], json::parse(counted_sale(7)));
    EXPECT_EQ(sold_in(*h).ids, std::vector<int>{7});
    EXPECT_EQ(sold_in(*h).stock, k_start_stock - 1);

    const auto again = test::call(*h, "sale_record", counted_sale_args(7));
    ASSERT_TRUE(again.ok()) << again.text();
    EXPECT_EQ(json::parse(again.text())["nueva"], false);
    EXPECT_EQ(sold_in(*h).ids, std::vector<int>{7});
    EXPECT_EQ(sold_in(*h).stock, k_start_stock - 1);
}

// The page's way of selling: announce, record, settle; the answer of each record acknowledged.
[[noreturn]] void sale_records_until_killed(const fs::path& data, int first, int ack_fd) {
    auto h = test::host_at(data, k_app);
    for (int n = first;; ++n) {
        if (!test::call(*h, "sale_announce", {{"venta", counted_sale(n)}}).ok()) ::_exit(3);
        if (!test::call(*h, "sale_record", counted_sale_args(n)).ok()) ::_exit(5);
        const ack a{1, n};
        if (::write(ack_fd, &a, sizeof a) != sizeof a) ::_exit(4);
        if (!test::call(*h, "sale_settle", {{"id", n}}).ok()) ::_exit(6);
    }
}

// Killed at any moment of that, a restart finds every answered sale stored with its stock
// change and nothing else half done; each sale still open is told truthfully, and sending it again
// (the cashier's "Reintentar") stores it at most once.
TEST(CrashDuringWrites, SalesKilledAtAnyMomentAreStoredOnceWithTheirStockAndToldTruthfully) {
    test::temp_dir tmp;
    seed_one_product(tmp.path());
    std::mt19937 random(std::random_device{}());
    int next = 1;
    std::vector<int> answered;
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& a : run_and_kill([&](int fd) { sale_records_until_killed(tmp.path(), next, fd); }, random, 30)) {
            answered.push_back(a.n);
            next = std::max(next, a.n + 1);
        }
        next += 2;  // the sales the killed writer may have started

        auto reader = test::host_at(tmp.path(), k_app);
        auto state = sold_in(*reader);
        for (const auto& open : sales_status(*reader)) {
            const int id = open["id"].get<int>();
            const bool stored = std::count(state.ids.begin(), state.ids.end(), id) == 1;
            EXPECT_EQ(open["guardada"].get<bool>(), stored) << "sale " << id;
            const auto again = test::call(*reader, "sale_record", counted_sale_args(id));
            ASSERT_TRUE(again.ok()) << again.text();
            EXPECT_EQ(json::parse(again.text())["nueva"].get<bool>(), !stored) << "sale " << id;
            ASSERT_TRUE(test::call(*reader, "sale_settle", {{"id", id}}).ok());
        }
        state = sold_in(*reader);
        EXPECT_EQ(static_cast<std::int64_t>(state.ids.size()), k_start_stock - state.stock);
        auto unique = state.ids;
        std::sort(unique.begin(), unique.end());
        EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << "a sale stored twice";
        for (const int n : answered) EXPECT_TRUE(std::binary_search(unique.begin(), unique.end(), n)) << "answered sale " << n;
        EXPECT_EQ(sales_status(*reader), json::array());
    }
}

}  // namespace
}  // namespace velk
