// Inserting a list of drafts into the live store: in order, stopping at the first failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fernwick/live/live_database.hpp"
#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {
namespace {

// Calls insert_live_drafts directly on an SQLite file of its own, with no storage thread or
// command dispatcher between. The constructor opens the store in a temporary folder named after
// the process, the tests pass the connection in db_ to the function, and column reads the drafts
// table back. Refusals are provoked in SQL, by a dropped table or a trigger.
class LiveDraftListTest : public ::testing::Test {
protected:
    LiveDraftListTest()
        : folder_(std::filesystem::temp_directory_path() / ("fernwick-draft-list-" + std::to_string(::getpid()))) {
        // Clears what an earlier run with the same process id may have left, so the drafts table
        // starts empty.
        std::filesystem::remove_all(folder_);
        auto opened = open_live_database(folder_ / "live.sqlite");
        EXPECT_TRUE(opened);
        if (opened) db_.emplace(std::move(*opened));
    }
    ~LiveDraftListTest() override {
        // The connection closes first, so the database file is no longer open when its folder is
        // deleted.
        db_.reset();
        std::filesystem::remove_all(folder_);
    }
    static DraftInput draft(std::string leaf) {
        DraftInput input;
        input.leaf = std::move(leaf);
        input.text = "text";
        input.base = "base";
        return input;
    }
    std::vector<std::string> column(const char* query) {
        std::vector<std::string> out;
        auto statement = db_->prepare(query);
        EXPECT_TRUE(statement);
        while (statement) {
            auto row = statement->step();
            if (!row || !*row) break;
            out.push_back(statement->column_text(0));
        }
        return out;
    }

    std::filesystem::path folder_;
    std::optional<Connection> db_;
};

TEST_F(LiveDraftListTest, AnEmptyListNeverTouchesTheStore) {
    // With the table gone an insert would fail, so success for the empty list shows that none was
    // attempted.
    ASSERT_TRUE(db_->execute("DROP TABLE drafts"));
    auto stored = insert_live_drafts(*db_, "a", "doc", {}, 1);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST_F(LiveDraftListTest, TheFirstFailureEndsTheListAndIsTheAnswer) {
    // The second draft's insert is refused; a third that were tried would be stored.
    ASSERT_TRUE(db_->execute(
        "CREATE TRIGGER refuse_second BEFORE INSERT ON drafts WHEN json_extract(NEW.data,'$.leaf')='second' "
        "BEGIN SELECT RAISE(ABORT,'refused'); END;"));
    auto stored = insert_live_drafts(*db_, "a", "doc", {draft("first"), draft("second"), draft("third")}, 1);
    ASSERT_FALSE(stored);
    // "first" stays although the call failed, so the list is not undone as a whole.
    EXPECT_EQ(column("SELECT json_extract(data,'$.leaf') FROM drafts"), std::vector<std::string>{"first"});

    ASSERT_TRUE(db_->execute("DROP TRIGGER refuse_second"));
    auto all = insert_live_drafts(*db_, "a", "doc", {draft("second"), draft("third")}, 2);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].input.leaf, "third");
}

}  // namespace
}  // namespace fernwick::live_store
