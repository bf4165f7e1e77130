/*
 * Checks how the data, documents and library folders and the interface languages are worked out
 * from environment variables and the user-dirs file. Apart from the last test, each one builds its
 * Environment by hand, so the machine's own variables do not affect the result. Tests that need
 * files put them in a scratch folder that serves as the home or configuration folder. An empty
 * optional means that no folder can be named, which is a different answer from a default folder.
 */
#include "fernwick_core/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fernwick_core/settings.hpp"
#include "scratch_folder.hpp"

namespace files = fernwick_core::files;
namespace known_folders = fernwick_core::known_folders;
namespace settings = fernwick_core::settings;
namespace stdfs = std::filesystem;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using known_folders::Environment;

namespace {

// The home folder is given separately from the variables, so a test can leave it out without
// touching HOME. The map's std::less<> lets names be looked up by string view without building a
// string.
Environment environment_of(std::map<std::string, std::string, std::less<>> variables, std::optional<stdfs::path> home) {
    return Environment{std::move(variables), std::move(home)};
}

TEST(DataFolder, FollowsFernwickDataThenTheDataHome) {
    struct Case {
        std::string name;
        Environment environment;
        std::optional<stdfs::path> folder;
    };
    // A non-empty FERNWICK_DATA is taken exactly as written, even when relative. XDG_DATA_HOME
    // counts only when absolute and gets two folder names added, so "/data" becomes
    // "/data/Oldfern/Fernwick". Otherwise the same names go under .local/share in the home folder,
    // and without a home there is no answer.
    const std::vector<Case> cases = {
        {"MovedByFernwickData", environment_of({{"FERNWICK_DATA", "/srv/fw"}}, "/home/ana"), "/srv/fw"},
        {"RelativeFernwickDataKeptAsIs", environment_of({{"FERNWICK_DATA", "data/fw"}}, std::nullopt), "data/fw"},
        {"EmptyFernwickDataIgnored", environment_of({{"FERNWICK_DATA", ""}}, "/home/ana"),
         "/home/ana/.local/share/Oldfern/Fernwick"},
        {"DataHome", environment_of({{"XDG_DATA_HOME", "/data"}}, "/home/ana"), "/data/Oldfern/Fernwick"},
        {"RelativeDataHomeIgnored", environment_of({{"XDG_DATA_HOME", "data"}}, "/home/ana"),
         "/home/ana/.local/share/Oldfern/Fernwick"},
        {"NoHome", environment_of({}, std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::data_folder(c.environment), c.folder) << c.name;
}

// No user_dirs means that the file is not created at all. No folder means that the lookup must
// give nothing, not that it falls back to "Documents".
struct DocumentsCase {
    std::string name;
    std::optional<std::string> user_dirs;  // the content of ~/.config/user-dirs.dirs
    std::optional<std::string> folder;     // relative to the home folder unless absolute
};

// googletest finds this by argument type and shows the case name in its output. Without it, the
// parameter would be dumped as raw bytes.
void PrintTo(const DocumentsCase& c, std::ostream* out) {
    *out << c.name;
}

// Carries the rows; each run makes its own scratch home, so no file is left over from the row
// before.
class DocumentsFolderTest : public ::testing::TestWithParam<DocumentsCase> {};

TEST_P(DocumentsFolderTest, ReadsUserDirs) {
    const DocumentsCase& c = GetParam();
    ScratchFolder home;
    if (c.user_dirs) {
        stdfs::create_directories(home / ".config");
        write_bytes(home / ".config" / "user-dirs.dirs", *c.user_dirs);
    }
    // With no variables set, the configuration folder has to come from the home folder, which is
    // where the file was just written.
    auto folder = known_folders::documents_folder(environment_of({}, home.path()), files::linux_file_system());
    if (c.folder) {
        // Joining with an absolute path replaces the left side, so "/srv/docs" stays as it is
        // while "Dokumente" lands under the scratch home.
        EXPECT_EQ(folder, home.path() / *c.folder);
    } else {
        EXPECT_EQ(folder, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UserDirs, DocumentsFolderTest,
    ::testing::Values(
        DocumentsCase{"NoFile", std::nullopt, "Documents"},
        DocumentsCase{"UnderHome", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
                      "Dokumente"},
        DocumentsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
        DocumentsCase{"CommentedOut", "# XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n", "Documents"},
        DocumentsCase{"Escapes", R"(  XDG_DOCUMENTS_DIR="$HOME/My \"Docs\" \\ \$x")", R"(My "Docs" \ $x)"},
        DocumentsCase{"LastEntryWins", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "B"},
        DocumentsCase{"RelativeValueIgnored", "XDG_DOCUMENTS_DIR=\"Docs\"\n", "Documents"},
        DocumentsCase{"UnquotedValueIgnored", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", "Documents"},
        DocumentsCase{"OtherVariableWithTheSamePrefixIgnored", "XDG_DOCUMENTS_DIRS=\"$HOME/X\"\n", "Documents"},
        // xdg-user-dirs turns a folder off by pointing it at the home folder.
        DocumentsCase{"TurnedOff", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
        DocumentsCase{"TurnedOffWithoutSlash", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt}));

TEST(DocumentsFolder, ConfigHomeAndMissingHome) {
    ScratchFolder config;
    write_bytes(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    auto& linux = files::linux_file_system();

    // With XDG_CONFIG_HOME set the file sits directly in that folder, and an absolute value needs
    // no home folder.
    auto configured = environment_of({{"XDG_CONFIG_HOME", config.path().string()}}, std::nullopt);
    EXPECT_EQ(known_folders::documents_folder(configured, linux), stdfs::path("/srv/docs"));

    // The same lookup now gives nothing, because $HOME cannot be filled in. It also shows that the
    // file is read again on each call.
    write_bytes(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(known_folders::documents_folder(configured, linux), std::nullopt);
    EXPECT_EQ(known_folders::documents_folder(environment_of({}, std::nullopt), linux), std::nullopt);
}

TEST(DocumentsFolder, UserDirsThatIsNoFileIsIgnoredWithoutWaiting) {
    ScratchFolder home;
    stdfs::create_directories(home / ".config");
    // Opening a pipe for reading normally blocks until someone writes to it, so a lookup that
    // simply opened the path would hang here. The pipe has to be treated like a file that is not
    // there.
    ASSERT_EQ(mkfifo((home / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(known_folders::documents_folder(environment_of({}, home.path()), files::linux_file_system()),
              home.path() / "Documents");
}

TEST(LibraryFolder, SettingThenDocuments) {
    ScratchFolder home;
    auto& linux = files::linux_file_system();
    auto environment = environment_of({}, home.path());
    settings::Settings chosen = settings::Settings::defaults();
    // The leading space and the relative path are deliberate: a chosen library folder is used as
    // typed, neither trimmed nor joined to the home folder.
    chosen.library = " relative/Decks";
    EXPECT_EQ(settings::library_folder(chosen, environment, linux), stdfs::path(" relative/Decks"));
    EXPECT_EQ(settings::library_folder(settings::Settings::defaults(), environment, linux),
              home.path() / "Documents" / "Fernwick");
    EXPECT_EQ(settings::library_folder(settings::Settings::defaults(), environment_of({}, std::nullopt), linux),
              std::nullopt);
}

TEST(PreferredInterfaceLanguages, FirstSetVariableWins) {
    struct Case {
        std::map<std::string, std::string, std::less<>> variables;
        std::vector<std::string> names;
    };
    // LANGUAGE is a list split at colons, while the others hold one name. An empty variable counts
    // as unset and the next one is tried. Encoding and modifier are cut off, so "fr_CA.UTF-8@euro"
    // gives "fr_CA". C and POSIX name no language and are dropped, as are empty parts, which
    // leaves only "ko" of "POSIX::ko".
    const std::vector<Case> cases = {
        {{{"LANGUAGE", "zh_HK:en_US"}, {"LANG", "de_DE.UTF-8"}}, {"zh_HK", "en_US"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", "fr_CA.UTF-8@euro"}, {"LANG", "de_DE"}}, {"fr_CA"}},
        {{{"LC_MESSAGES", "sr_RS@latin"}, {"LANG", "de_DE"}}, {"sr_RS"}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "POSIX::ko"}}, {"ko"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(known_folders::preferred_interface_languages(environment_of(c.variables, std::nullopt)), c.names);
    }
}

TEST(Environment, SnapshotOfTheProcess) {
    auto environment = Environment::of_process();
    const char* path = std::getenv("PATH");
    // Must stop the test, since building a string view from a null pointer is undefined. The test
    // relies on the process having a PATH and a home folder.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(environment.non_empty("PATH"), std::string_view(path));
    EXPECT_TRUE(environment.home.has_value());
}

}  // namespace
