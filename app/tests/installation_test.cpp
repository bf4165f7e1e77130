/*
 * Checks the text form of installation records and the step that settles the installed and pending
 * receipts in an update folder. The record tests write and parse text directly. The receipt tests
 * put files into a temporary folder of their own, run the settling step on the real or a
 * fault-injecting file system, and compare the returned view, the files left behind and the
 * reported lines. The running build is 0.6.27 throughout, so that version in a receipt means "this
 * build" and a new release needs these texts changed.
 */
#include "fernwick/installation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fernwick {
namespace {

namespace fs = std::filesystem;
namespace files = fernwick_core::files;

// Builds the text of a receipt with fixed notes. An empty updated_from becomes no value, which is
// how a record that is not an update is made; record("0.6.27", "0.6.26") is an update to the
// running build.
std::string record(std::string_view version, std::string_view updated_from = "", bool unread = true) {
    InstallationView view{std::string(version), "Notes.", std::nullopt, unread};
    if (!updated_from.empty()) {
        view.updated_from = std::string(updated_from);
    }
    return installation_record_text(view);
}

TEST(InstallationRecords, WrittenInFixedOrderAndReadLeniently) {
    EXPECT_EQ(installation_record_text(current_installation_view()),
              R"({"format":1,"installation":{"version":"0.6.27","notes":null,"updated_from":null,"unread":false}})");
    const InstallationView view{"0.6.27", "Fixes.", "0.6.26", true};
    EXPECT_EQ(parse_installation_record(installation_record_text(view)), view);
    // A record may also be given as arrays, with the fields by position: version, notes,
    // updated_from, unread.
    EXPECT_EQ(parse_installation_record(R"([1,["0.6.27",null,null,false]])"), current_installation_view());
    // Unknown keys at both levels, another key order and trailing white space are all accepted.
    EXPECT_EQ(parse_installation_record(
                  R"({"extra":[1],"installation":{"unread":false,"version":"0.6.27","x":1},"format":1} )"),
              current_installation_view());

    // Each text has one defect: an unknown format, a two-part version, a leading zero in
    // updated_from, a missing unread flag, a repeated key, a flag of the wrong type, text after
    // the end, no format, an array that is too short, and notes one character above the 4096
    // limit.
    for (const std::string& bad : std::vector<std::string>{
             R"({"format":2,"installation":{"version":"0.6.27","unread":false}})",
             R"({"format":1,"installation":{"version":"0.6","unread":false}})",
             R"({"format":1,"installation":{"version":"0.6.27","unread":false,"updated_from":"1.02.0"}})",
             R"({"format":1,"installation":{"version":"0.6.27"}})",
             R"({"format":1,"format":1,"installation":{"version":"0.6.27","unread":false}})",
             R"({"format":1,"installation":{"version":"0.6.27","unread":"no"}})",
             R"({"format":1,"installation":{"version":"0.6.27","unread":false}} x)",
             R"({"installation":{"version":"0.6.27","unread":false}})",
             R"([1])",
             "{\"format\":1,\"installation\":{\"version\":\"0.6.27\",\"unread\":false,\"notes\":\"" +
                 std::string(4097, 'n') + "\"}}",
         }) {
        EXPECT_EQ(parse_installation_record(bad), std::nullopt) << bad.substr(0, 120);
    }
    // The accepted side of the limits: notes of exactly 4096 characters, a version with
    // pre-release and build parts, and no updated_from key at all.
    EXPECT_TRUE(parse_installation_record(
        "{\"format\":1,\"installation\":{\"version\":\"1.0.0-rc.1+b.7\",\"unread\":false,\"notes\":\"" +
        std::string(4096, 'n') + "\"}}"));
}

class ReceiptTable : public ::testing::Test {
protected:
    // Removes the folder beforehand as well, in case an earlier run that ended abruptly had the
    // same process id and left files.
    ReceiptTable() { fs::remove_all(folder); }
    ~ReceiptTable() override { fs::remove_all(folder); }

    void put(std::string_view name, const std::string& text) {
        // The folder is made on the first put only, so a test that puts nothing starts without
        // one. The temporary stream closes at the end of its statement, so the text is on disk
        // before settling reads it, and a second put replaces the first.
        fs::create_directories(folder);
        std::ofstream(folder / name) << text;
    }
    // No value means that the file could not be opened, which the tests use as "not there"; an
    // empty file gives an empty string.
    std::optional<std::string> content(std::string_view name) {
        std::ifstream in(folder / name);
        if (!in) {
            return std::nullopt;
        }
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Adds the reported lines to the fixture's list without emptying it first, so a test that
    // settles more than once clears the list in between.
    InstallationView settle(files::FileSystem& file_system) {
        return settle_installation_receipts(file_system, folder,
                                            [&](std::string_view line) { lines.emplace_back(line); });
    }
    InstallationView settle() { return settle(files::linux_file_system()); }

    // The process id keeps test processes running at the same time out of each other's folders.
    fs::path folder = fs::temp_directory_path() / ("fernwick-receipts-" + std::to_string(::getpid()));
    std::vector<std::string> lines;
    const std::vector<std::string> unavailable = {"fernwick: update receipt unavailable"};
};

TEST_F(ReceiptTable, NoUpdateFolderIsTheRunningBuildSilently) {
    EXPECT_EQ(settle(), current_installation_view());
    EXPECT_TRUE(lines.empty());
    // Settling must not create the folder just by looking for receipts.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReceiptTable, AnInstalledReceiptOfAnotherVersionIsIgnoredAndKept) {
    put(kInstalledReceipt, record("0.6.26"));
    EXPECT_EQ(settle(), current_installation_view());
    EXPECT_EQ(content(kInstalledReceipt), record("0.6.26"));
}

// The pending receipt names the running version and a different earlier one, 0.6.27 from 0.6.26,
// so the update did take place. Its text moves unchanged to the installed receipt and the pending
// file goes.
TEST_F(ReceiptTable, AFinishedPendingReceiptBecomesTheInstalledOne) {
    put(kPendingReceipt, record("0.6.27", "0.6.26"));
    const InstallationView view = settle();
    EXPECT_EQ(view, (InstallationView{"0.6.27", "Notes.", "0.6.26", true}));
    EXPECT_EQ(content(kInstalledReceipt), record("0.6.27", "0.6.26"));
    EXPECT_FALSE(content(kPendingReceipt));
    EXPECT_TRUE(lines.empty());
}

// Three receipts that do not prove an update to the running build: one without an earlier version,
// one whose earlier version is the same as the new one, and one for 0.6.28, which is not running.
// Each put replaces the file of the round before.
TEST_F(ReceiptTable, PendingReceiptsOfInstallsThatDidNotHappenStay) {
    for (const std::string& pending :
         std::vector<std::string>{record("0.6.27"), record("0.6.27", "0.6.27"), record("0.6.28", "0.6.27")}) {
        put(kPendingReceipt, pending);
        EXPECT_EQ(settle(), current_installation_view());
        EXPECT_EQ(content(kPendingReceipt), pending);
        EXPECT_FALSE(content(kInstalledReceipt));
    }
}

// The two receipts differ in the earlier version and the unread flag, so the result shows which
// one won. Keeping the installed one preserves unread as false; the pending one is still deleted.
TEST_F(ReceiptTable, AnExistingInstalledReceiptIsNotOverwritten) {
    put(kInstalledReceipt, record("0.6.27", "0.6.25", false));
    put(kPendingReceipt, record("0.6.27", "0.6.26"));
    EXPECT_EQ(settle(), (InstallationView{"0.6.27", "Notes.", "0.6.25", false}));
    EXPECT_EQ(content(kInstalledReceipt), record("0.6.27", "0.6.25", false));
    EXPECT_FALSE(content(kPendingReceipt));
}

// The installed receipt alone would be valid, with notes and an unread flag. The broken pending
// one still makes the answer fall back to the plain view of the running build, with one reported
// line.
TEST_F(ReceiptTable, AnInvalidPendingReceiptMakesTheReceiptUnavailable) {
    put(kInstalledReceipt, record("0.6.27", "0.6.26"));
    put(kPendingReceipt, "{not json");
    EXPECT_EQ(settle(), current_installation_view());
    EXPECT_EQ(lines, unavailable);
}

TEST_F(ReceiptTable, AnUnreadableInstalledReceiptStopsBeforeThePendingOne) {
    // One byte above the size limit. The pending receipt beside it could be completed, so finding
    // it still there shows that settling stopped at the installed one.
    put(kInstalledReceipt, std::string(kReceiptSizeLimit + 1, ' '));
    put(kPendingReceipt, record("0.6.27", "0.6.26"));
    EXPECT_EQ(settle(), current_installation_view());
    EXPECT_EQ(lines, unavailable);
    EXPECT_TRUE(content(kPendingReceipt));
}

TEST_F(ReceiptTable, AFailedWriteOrDeleteLeavesThePendingReceiptForTheNextStart) {
    put(kPendingReceipt, record("0.6.27", "0.6.26"));
    files::FaultInjectingFileSystem failing_write(files::linux_file_system());
    // Failing the replacing rename stands for a failed write: no installed receipt appears, and
    // the pending one remains for another try.
    failing_write.before(files::Operation::RenameReplacing,
                         [](const fs::path&) { return files::Error::from_errno(EACCES); });
    EXPECT_EQ(settle(failing_write), current_installation_view());
    EXPECT_EQ(lines, unavailable);
    EXPECT_FALSE(content(kInstalledReceipt));
    EXPECT_TRUE(content(kPendingReceipt));

    lines.clear();
    files::FaultInjectingFileSystem failing_delete(files::linux_file_system());
    // Now the write succeeds and only the delete fails. The new receipt is on disk, yet the answer
    // is still the plain view with a reported line, because settling did not complete.
    failing_delete.before(files::Operation::RemoveFile,
                          [](const fs::path&) { return files::Error::from_errno(EACCES); });
    EXPECT_EQ(settle(failing_delete), current_installation_view());
    EXPECT_EQ(lines, unavailable);
    EXPECT_EQ(content(kInstalledReceipt), record("0.6.27", "0.6.26"));

    lines.clear();  // the next start keeps the new receipt and deletes the pending one again
    // Both files exist at this point, as in the test of an existing installed receipt: it is kept
    // and returned, and only the delete is left to do.
    EXPECT_EQ(settle(), (InstallationView{"0.6.27", "Notes.", "0.6.26", true}));
    EXPECT_FALSE(content(kPendingReceipt));
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace fernwick
