// The store and the copies on Windows (run under Wine): a user folder outside the ANSI code
// page, whole-file replacement by MoveFileExW, names Windows holds that are not Unicode, the
// system's error texts, and the one-writer lock of the data folder.
#include "lib/atomic_file.hpp"
#include "lib/backup_commands.hpp"
#include "lib/instance_lock.hpp"
#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the store, the backup copies, whole-file writes, path conversion, error texts and the
// folder lock against real Windows calls. The fixture gives each of its tests a fresh temporary
// tree with an accented user folder, and the tests build their layouts and folders inside it.
// Several tests check one side through another, reading back through a second object or asking
// Windows directly, so a wrong conversion can't cancel itself out.
class WindowsFiles : public ::testing::Test {
protected:
    // Must stay first: members are initialised in declaration order, m_roaming is built from this
    // path and m_folders from m_roaming.
    test::temp_dir m_tmp;
    // C:\users\José Peña\AppData\Roaming, as the shell answers it for that user.
    fs::path m_roaming = m_tmp.path() / path_from_utf8("José Peña") / "AppData" / "Roaming";
    test::fixed_folders m_folders{m_roaming};
};

TEST_F(WindowsFiles, TheStoreAndTheCopiesWorkUnderAUserFolderWithAccents) {
    const auto layout = data_layout::under(m_folders, "com.velk.raruzu");
    ASSERT_TRUE(layout);
    {
        // This host ends with the block, before the second one opens the same store, so the values
        // checked below can't come from its memory.
        host_commands host(*layout, {});
        ASSERT_TRUE(test::set_texts(host, {{"raruzu_bcv", "36.5"}, {"raruzu_perfil", "{\"nombre\":\"Zapatería Peña 👠\"}"}}).ok());
    }
    // The file is where Windows itself finds it, under the UTF-16 name.
    const fs::path data = m_roaming / "com.velk.raruzu";
    EXPECT_NE(GetFileAttributesW((data / "velk.sqlite").wstring().c_str()), INVALID_FILE_ATTRIBUTES);
    host_commands reopened(*layout, {});
    EXPECT_EQ(test::load_texts(reopened)["raruzu_perfil"], "{\"nombre\":\"Zapatería Peña 👠\"}");

    const backup_commands backups{layout->copies()};
    const std::string copy = "{\"app\":\"VELK Raruzu\",\"t\":\"año ñ €\"}";
    ASSERT_TRUE(backups.write("velk-tienda-20240105-093000.json", copy).ok());
    EXPECT_TRUE(fs::exists(data / "copias" / "velk-tienda-20240105-093000.json"));
    // read() answers the file's text as a JSON string literal, so the expected value is the copy
    // quoted and escaped: {"app" arrives as "{\"app\".
    EXPECT_EQ(backups.read("velk-tienda-20240105-093000.json").text(), json(copy).dump());
    EXPECT_EQ(backups.list().text(), R"(["velk-tienda-20240105-093000.json"])");
}

TEST_F(WindowsFiles, AWholeFileWriteReplacesTheOldContentAndLeavesNoTemporaryFile) {
    const fs::path folder = m_tmp.path() / path_from_utf8("Peña");
    fs::create_directories(folder);
    const fs::path target = folder / "copia.json";
    // The returned error is false on success. The first content is far longer than the second, so
    // writing 5 bytes over the old 300000 without replacing them would leave a tail of 'a'.
    ASSERT_FALSE(write_file_atomically(target, std::string(300000, 'a')));
    ASSERT_FALSE(write_file_atomically(target, "nuevo"));
    EXPECT_EQ(test::read_file(target), "nuevo");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    // A leftover temporary file would show up as a second entry.
    EXPECT_EQ(left, std::vector<fs::path>{"copia.json"});

    // A folder that is not there is the system's error, in UTF-8, not a thrown exception.
    const auto ec = write_file_atomically(folder / "no-existe" / "x.json", "x");
    ASSERT_TRUE(ec);
    EXPECT_TRUE(is_valid_utf8(os_error_text(ec)));
    EXPECT_FALSE(os_error_text(ec).empty());
}

TEST_F(WindowsFiles, AFileNameThatIsNotUnicodeIsLeftOutOfTheList) {
    const backup_commands backups{m_roaming / "com.velk.raruzu" / "copias"};
    // Besides giving the list one valid name, this write creates the folder that CreateFileW needs
    // below.
    ASSERT_TRUE(backups.write("velk-tienda-20240105-093000.json", "{}").ok());
    // The dot ends the hex escape, so the name is x, one unpaired high surrogate and .json, which
    // has no valid UTF-8 form.
    const std::wstring lone_surrogate = (m_roaming / "com.velk.raruzu" / "copias").wstring() + L"\\x\xD800.json";
    const HANDLE h = CreateFileW(lone_surrogate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses such a name";
    // The file was opened with share mode 0, so other opens would fail until this handle is
    // closed.
    CloseHandle(h);
    EXPECT_EQ(backups.list().text(), R"(["velk-tienda-20240105-093000.json"])");
}

TEST(WindowsErrorTexts, SystemMessagesArriveAsUtf8WithoutTrailingLineEnds) {
    for (const DWORD code : std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                                         ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, 0xDEAD}) {
        const auto text = os_error_text({static_cast<int>(code), std::system_category()});
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_TRUE(is_valid_utf8(text)) << code;
        EXPECT_NE(text.back(), '\n') << code;
    }
}

TEST(WindowsUtf8Paths, ConvertBothWaysExactly) {
    const std::string name = "C:\\users\\José Peña\\AppData\\Roaming\\ñandú 👠";
    const fs::path p = path_from_utf8(name);
    // The emoji is one code point but two UTF-16 units here, D83D DC60.
    EXPECT_EQ(p.wstring(), L"C:\\users\\Jos\u00e9 Pe\u00f1a\\AppData\\Roaming\\\u00f1and\u00fa \U0001F460");
    EXPECT_EQ(path_to_utf8(p), name);
    EXPECT_FALSE(path_to_utf8(fs::path(std::wstring(L"x\xD800"))));
}

TEST_F(WindowsFiles, OneProgramHoldsTheDataFolderUntilItEndsAndAnswersAtItsDoor) {
    const data_layout layout(m_roaming / "com.velk.raruzu");
    {
        auto first = instance_lock::acquire(layout);
        ASSERT_TRUE(std::holds_alternative<instance_lock>(first));
        EXPECT_FALSE(knock(layout, k_knock_present).has_value());  // no door until it listens
        // Any other request gets "?", so the matching answers below show that the request arrived
        // intact too.
        std::get<instance_lock>(first).listen([](std::string_view request) {
            return std::string(request == k_knock_present ? k_answer_window : "?");
        });
        // The lock also refuses a second acquire from the same process.
        EXPECT_TRUE(std::holds_alternative<instance_lock::busy>(instance_lock::acquire(layout)));
        EXPECT_EQ(knock(layout, k_knock_present), std::string(k_answer_window));
        EXPECT_EQ(knock(layout, k_knock_present), std::string(k_answer_window));  // and again
        // Another identifier's folder is another store, with another door.
        const data_layout other(m_roaming / "com.velk.otra");
        // The acquired lock is a temporary that is gone by the next line, where a knock must not
        // reach the first folder's door.
        EXPECT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(other)));
        EXPECT_FALSE(knock(other, k_knock_present).has_value());
    }
    // Leaving the block destroyed the holder, which closes the door and frees the folder for the
    // next acquire.
    EXPECT_FALSE(knock(layout, k_knock_present).has_value());
    EXPECT_TRUE(std::holds_alternative<instance_lock>(instance_lock::acquire(layout)));
}

}  // namespace
}  // namespace velk
