/*
 * Exercises the commands that write, read, list and delete backup copies in one folder, against a
 * real temporary directory. A requested name is first cleaned to a plain file name, and the same
 * cleaning serves writing and reading. Answers come back as a result whose text is JSON on success
 * and a message on failure, so the tests parse the text before comparing it. The folder is not
 * made by the fixture: the commands create it when first used.
 */
#include "lib/backup_commands.hpp"
#include "lib/utf8_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <nlohmann/json.hpp>

#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An expected nullopt means the name is refused, not cleaned to something else.
struct clean_case {
    const char* requested;
    std::optional<std::string> expected;
};

TEST(CleanBackupName, KeepsOnlyTheAllowedCharactersAndRefusesEmptyOrDotNames) {
    // Letters, digits, '-', '_' and '.' stay and the rest is dropped byte by byte, so "ñandú
    // 👟.json" leaves "and.json". The test for an empty name or a leading dot comes after the
    // dropping: "../x.json" becomes "..x.json" and " .json" becomes ".json", and both are refused.
    // Dots further in, as in "x..y", do no harm.
    const std::vector<clean_case> cases = {
        {"velk-tienda-20240105-093000.json", "velk-tienda-20240105-093000.json"},
        {"a b.json", "ab.json"},
        {"a/b.json", "ab.json"},
        {"C:\\copias\\x_1.json", "Ccopiasx_1.json"},
        {"ñandú 👟.json", "and.json"},
        {"x..y", "x..y"},
        {"MiXtO-Case_9", "MiXtO-Case_9"},
        {"../x.json", std::nullopt},
        {"..\\..\\x", std::nullopt},
        {".oculto", std::nullopt},
        {" .json", std::nullopt},
        {"/.x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ññ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_backup_name(c.requested), c.expected) << "requested: " << c.requested;
    }
}

class BackupCommands : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    test::fixed_folders m_folders{m_tmp.path()};
    // Built from m_tmp, so it has to be declared after it.
    backup_commands m_commands{m_tmp.path() / "com.example.test" / "copias"};

    fs::path copias() const { return m_tmp.path() / "com.example.test" / "copias"; }

    // Lists through the command under test, not the file system. Listing also creates the folder,
    // so call it after a check that the folder is absent, not before.
    std::vector<std::string> listed() const {
        const auto r = m_commands.list();
        EXPECT_TRUE(r.ok()) << r.text();
        return json::parse(r.text()).get<std::vector<std::string>>();
    }
};

TEST_F(BackupCommands, FirstCommandOfAFreshProfileCreatesTheFoldersAndListsNothing) {
    ASSERT_FALSE(fs::exists(m_tmp.path() / "com.example.test"));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(fs::is_directory(copias()));
}

TEST_F(BackupCommands, WriteCreatesExactlyThatFileAndASecondWriteReplacesIt) {
    const std::string name = "velk-tienda-20240105-093000.json";
    const std::string first = "{\"productos\":[\"Camisa 👕\",\"€\"]}";
    ASSERT_TRUE(m_commands.write(name, first).ok());
    EXPECT_EQ(test::read_file(copias() / name), first);

    ASSERT_TRUE(m_commands.write(name, "corto").ok());
    EXPECT_EQ(test::read_file(copias() / name), "corto");
    // Nothing but the copy is left behind: the temporary file was renamed over it.
    EXPECT_EQ(listed(), std::vector<std::string>{name});

    const auto read = m_commands.read(name);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(json::parse(read.text()).get<std::string>(), "corto");
}

TEST_F(BackupCommands, WriteOfAnEmptyAndOfALargeContentRoundTripsByteForByte) {
    std::string large;
    // Nine bytes a round, 1,800,000 in all. The newline, quote and backslash need escaping in the
    // JSON answer, and the two- and four-byte characters would show a cut in the middle of a
    // sequence.
    for (int i = 0; i < 200000; ++i) large += "ñ👟\n\"\\";
    for (const auto& contents : {std::string(), large}) {
        ASSERT_TRUE(m_commands.write("x.json", contents).ok());
        const auto read = m_commands.read("x.json");
        ASSERT_TRUE(read.ok()) << read.text();
        EXPECT_EQ(json::parse(read.text()).get<std::string>(), contents);
    }
}

TEST_F(BackupCommands, DotAndBlankNamesAreRefusedAndNothingIsWritten) {
    for (const char* name : {".velk-tienda.json", "   ", "../fuera.json", ""}) {
        const auto r = m_commands.write(name, "x");
        EXPECT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.text(), k_invalid_backup_name) << name;
    }
    EXPECT_TRUE(listed().empty());
    // "../fuera.json" would land beside the copies folder if the slash were honoured, so that
    // place is checked too.
    EXPECT_FALSE(fs::exists(m_tmp.path() / "com.example.test" / "fuera.json"));
}

TEST_F(BackupCommands, ReadOfANameWithASpaceReadsTheFileWithoutIt) {
    ASSERT_TRUE(m_commands.write("ab.json", "contenido").ok());
    // The name is cleaned on reading just as on writing, so "a b.json" and "ab.json" mean the same
    // copy.
    const auto r = m_commands.read("a b.json");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), "contenido");
}

TEST_F(BackupCommands, ReadOfAMissingFileOrOfInvalidUtf8AnswersAnError) {
    const auto missing = m_commands.read("nada.json");
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.text().empty());

    fs::create_directories(copias());
    // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows here.
    // Such content cannot go into a JSON string, so the read has to answer an error instead of
    // altered text.
    test::write_file(copias() / "latin1.json", "caf\xe9");
    EXPECT_FALSE(m_commands.read("latin1.json").ok());
}

TEST_F(BackupCommands, DeleteOfAMissingNameSucceedsAndDeleteRemovesAFile) {
    // Deleting what is already gone counts as success, so repeating a delete does no harm.
    EXPECT_TRUE(m_commands.remove("no-existe.json").ok());
    ASSERT_TRUE(m_commands.write("a.json", "1").ok());
    EXPECT_TRUE(m_commands.remove("a.json").ok());
    EXPECT_FALSE(fs::exists(copias() / "a.json"));
}

TEST_F(BackupCommands, DeleteOfAFolderNameAnswersAnErrorAndKeepsTheFolder) {
    // The folder is empty, and std::filesystem::remove would delete an empty folder, so the
    // command has to tell folders from files itself.
    fs::create_directories(copias() / "sub");
    const auto r = m_commands.remove("sub");
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.text().empty());
    EXPECT_TRUE(fs::is_directory(copias() / "sub"));
}

TEST_F(BackupCommands, ListShowsForeignFilesAndSubFoldersInByteOrder) {
    fs::create_directories(copias() / "sub");
    test::write_file(copias() / "notas.txt", "ajeno");
    test::write_file(copias() / "Zeta.txt", "ajeno");
    test::write_file(copias() / path_from_utf8("\xc3\xb1" "u.txt"), "ajeno");  // "ñu.txt": a byte above ASCII
    ASSERT_TRUE(m_commands.write("velk-tienda-20240105-093000.json", "{}").ok());
    ASSERT_TRUE(m_commands.write("velk-tienda-20240104-093000.json", "{}").ok());
    // Order is by byte value: 'Z' (0x5A) comes before 'n' (0x6E), and ñ, which starts with 0xC3,
    // comes after the ASCII names. The two copies were written later day first, so the order of
    // creation would not pass.
    const std::vector<std::string> expected = {
        "Zeta.txt", "notas.txt", "sub", "velk-tienda-20240104-093000.json", "velk-tienda-20240105-093000.json",
        "\xc3\xb1" "u.txt"};
    EXPECT_EQ(listed(), expected);
}

#ifndef _WIN32  // Windows names are UTF-16; its counterpart (a lone surrogate) is in windows_files_test
TEST_F(BackupCommands, ListLeavesOutNamesThatAreNotUtf8) {
    fs::create_directories(copias());
    test::write_file(copias() / "caf\xe9.txt", "x");
    test::write_file(copias() / "ok.json", "x");
    // The list travels as JSON, which has to be UTF-8, so a name that is not is left out and the
    // rest are still listed.
    EXPECT_EQ(listed(), std::vector<std::string>{"ok.json"});
}
#endif

TEST_F(BackupCommands, ListLeavesOutWhatAnInterruptedWriteLeftBehind) {
    fs::create_directories(copias());
    // Only the prefix of the temporary files hides a name. Another hidden file is listed, although
    // write() would refuse a name with a leading dot.
    test::write_file(copias() / ".velk-tmp-a1B2c3", "medio escrito");
    test::write_file(copias() / ".otro-oculto", "ajeno");
    ASSERT_TRUE(m_commands.write("a.json", "1").ok());
    EXPECT_EQ(listed(), (std::vector<std::string>{".otro-oculto", "a.json"}));
}

#ifndef _WIN32  // POSIX modes; Windows keeps the data private by the profile folder's access list
TEST_F(BackupCommands, CopiesAndTheirFoldersAreReadableByTheUserOnly) {
    // A folder an older version made for everyone, and a permissive umask: both are tightened.
    fs::create_directories(copias());
    fs::permissions(m_tmp.path() / "com.example.test", fs::perms(0755));
    fs::permissions(copias(), fs::perms(0755));
    // The umask belongs to the whole process, so it is put back before the ASSERT, which could
    // leave the test early.
    const mode_t old = ::umask(022);
    const auto r = m_commands.write("velk-tienda-20261215-103207.json", "{}");
    ::umask(old);
    ASSERT_TRUE(r.ok()) << r.text();
    // Masks the mode to the 0777 bits. The copy must come out as 0600 and both folders as 0700.
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(copias() / "velk-tienda-20261215-103207.json"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(copias()), fs::perms::owner_all);
    EXPECT_EQ(mode(m_tmp.path() / "com.example.test"), fs::perms::owner_all);
}
#endif

TEST(BackupCommandsWithoutAFolder, EveryCommandAnswersUnknownPath) {
    // With no folder given there is nowhere to work, and the four commands answer the same fixed
    // text.
    const backup_commands commands{std::nullopt};
    for (const auto& r : {commands.list(), commands.write("a.json", "x"), commands.read("a.json"),
                          commands.remove("a.json")}) {
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text(), k_unknown_path);
    }
}

TEST(BackupCommandsWithoutAFolder, AFolderThatCannotBeCreatedAnswersTheSystemText) {
    test::temp_dir tmp;
    // A file stands where the parent folder should be, so creating the folders fails. The answer
    // must then carry the system's reason, not the text for an unknown path.
    test::write_file(tmp.path() / "com.example.test", "un archivo, no una carpeta");
    const backup_commands commands{tmp.path() / "com.example.test" / "copias"};
    const auto r = commands.write("a.json", "x");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text(), k_unknown_path);
    EXPECT_FALSE(r.text().empty());
}

}  // namespace
}  // namespace velk
