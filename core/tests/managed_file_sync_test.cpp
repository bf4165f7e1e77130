/*
 * Tests the choice to share changes made to a deck file, and the accepted base kept along with
 * that choice. Switching on gives a token, and later calls have to present it, so a caller with an
 * outdated picture is refused or has no effect. The tests go through the managed functions and
 * read the result back from the database, and change rows with SQL where a state is easier to set
 * directly. The accepted base depends on both the token and the mirror base.
 */
#include <gtest/gtest.h>

#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/uuid.hpp"
#include "shared_deck_fixture.hpp"

namespace {

using namespace fernwick_core;
using managed::ManagedError;

class FileSync : public fernwick_test::SharedDeckFixture {
public:
    // Two levels of result: the outer one says whether the store could be read, the inner one
    // whether there is a token. A failed read is reported here and then looks like no token to the
    // caller.
    std::optional<std::string> token(const managed::Replica& target) {
        auto token = managed::select_file_sync_token(db(), target);
        EXPECT_TRUE(token.has_value()) << token.error().render();
        return token.value_or(std::nullopt);
    }

    // Returns the token or the text of the error, so one comparison covers success and refusal.
    // The argument is the token the caller believes to be current, empty for off.
    std::string switch_on(const std::optional<std::string>& believed) {
        auto token = managed::switch_file_sync_on(db(), replica(), believed);
        return token ? *token : token.error().render();
    }

    // Both path fields take the replica's path, the case in which the file has not moved.
    managed::ReviewIdentity identity() const {
        return {replica().root, replica().local, replica().account, replica().remote, replica().path, replica().path};
    }

    std::optional<std::string> accepted(std::string_view token, std::string_view mirror) {
        auto base = managed::read_accepted_base(db(), replica(), token, mirror);
        EXPECT_TRUE(base.has_value()) << base.error().render();
        return base.value_or(std::nullopt);
    }
};

TEST_F(FileSync, SwitchingOnMakesOneTokenThatSwitchingOffEnds) {
    EXPECT_EQ(token(replica()), std::nullopt);
    std::string first = switch_on(std::nullopt);
    EXPECT_TRUE(uuid::is_canonical(first)) << first;
    // Switching on with the current token changes nothing and gives the same token back, so a
    // repeated request does no harm.
    EXPECT_EQ(switch_on(first), first);
    EXPECT_EQ(token(replica()), first);
    // The caller believes that it is off while it is on. It is refused and does not receive a
    // token it did not know of.
    EXPECT_EQ(switch_on(std::nullopt), "the shared deck changed before this operation completed");

    EXPECT_TRUE(managed::switch_file_sync_off(db(), replica(), std::nullopt).error().is<ManagedError::Changed>());
    ASSERT_TRUE(managed::switch_file_sync_off(db(), replica(), first).has_value());
    EXPECT_EQ(token(replica()), std::nullopt);
    std::string second = switch_on(std::nullopt);
    // A new token each time keeps work begun under the first one from counting after an off and
    // on.
    EXPECT_NE(second, first);
}

TEST_F(FileSync, OnlyEditorsAndOwnersShareFileChanges) {
    // Another role, no role at all, and a role of the wrong JSON type are all refused alike.
    for (std::string view : {R"({"role":"member"})", R"({})", R"({"role":["edit"]})"}) {
        // The inner json() makes SQLite store an object; without it json_set would store the view
        // as a quoted string.
        ASSERT_TRUE(
            db().execute(fmt::format("UPDATE replica SET metadata=json_set(metadata,'$.view',json('{}'))", view))
                .has_value());
        EXPECT_EQ(switch_on(std::nullopt), "this shared role cannot share file changes") << view;
        EXPECT_EQ(count("SELECT count(*) FROM file_sync"), 0);
    }
    ASSERT_TRUE(db().execute(R"(UPDATE replica SET metadata=json_set(metadata,'$.view',json('{"role":"owner"}')))")
                    .has_value());
    // 36 is the length of a UUID in text form; the refusal text above has 42 characters, so it
    // cannot pass for one.
    EXPECT_EQ(switch_on(std::nullopt).size(), 36u);
}

TEST_F(FileSync, RefusedForAnotherTargetAndWhileLeaving) {
    managed::Replica other = replica();
    // Same path but another remote deck: the stored replica and the given one disagree about what
    // the file belongs to.
    other.remote = "another-deck";
    auto refused = managed::switch_file_sync_on(db(), other, std::nullopt);
    EXPECT_TRUE(refused.error().is<ManagedError::IdentityConflict>());
    ASSERT_TRUE(managed::begin_retention(db(), replica(), managed::RetentionAction::Leave, false, 0).has_value());
    EXPECT_EQ(switch_on(std::nullopt), "this shared deck is finishing a leave or stop-sharing request");
}

TEST_F(FileSync, TheTokenBelongsToTheReplicasPathAccountAndDeck) {
    std::string current = switch_on(std::nullopt);
    managed::Replica moved = replica();
    moved.path = library() / "elsewhere.json";
    // A plain read finds no token for a path that does not match, while the checked read names the
    // mismatch as an error.
    EXPECT_EQ(token(moved), std::nullopt);
    EXPECT_TRUE(managed::checked_file_sync_token(db(), moved).error().is<ManagedError::IdentityConflict>());
    EXPECT_EQ(managed::checked_file_sync_token(db(), replica()).value(), current);

    // The replica moves to another path: its choice ends with it.
    ASSERT_TRUE(db().execute(fmt::format("UPDATE replica SET path='{}'", moved.path.string())).has_value());
    // The path was changed with plain SQL, so it is the database schema that removes the row,
    // whichever code makes the change.
    EXPECT_EQ(count("SELECT count(*) FROM file_sync"), 0);
    ASSERT_TRUE(db().execute("DELETE FROM replica").has_value());
    // Without a replica there is nothing to conflict with, so the error is now Changed.
    EXPECT_TRUE(managed::checked_file_sync_token(db(), replica()).error().is<ManagedError::Changed>());
}

TEST_F(FileSync, TheAcceptedBaseMovesForwardOnlyFromTheBaseItWasMadeAgainst) {
    std::string current = switch_on(std::nullopt);
    set_contents("projection", "mirror 1");
    EXPECT_EQ(accepted(current, "mirror 1"), std::nullopt);

    struct Step {
        std::string name;
        std::string token;
        // The base the review started from. It has to be the accepted base or, as long as there is
        // none, the mirror base.
        std::string expected;
        std::string accepted;
        std::optional<std::string> accepted_after;
    };
    // The steps share one store and run in order: the fourth is refused only because the third has
    // already moved the base on.
    const std::vector<Step> steps = {
        {"neither the accepted base nor the mirror base", current, "something else", "a", std::nullopt},
        {"another token", "5a6b7c8d-0000-4000-8000-000000000001", "mirror 1", "a", std::nullopt},
        {"from the mirror base", current, "mirror 1", "accepted 1", "accepted 1"},
        {"from the mirror base again, which is no longer the present base", current, "mirror 1", "b", "accepted 1"},
        {"from the accepted base", current, "accepted 1", "accepted 2", "accepted 2"},
    };
    for (const Step& step : steps) {
        auto recorded = managed::record_accepted_base(db(), identity(), step.token, step.expected, step.accepted);
        // A step that has no effect still returns success, so only reading the base back shows
        // what happened.
        ASSERT_TRUE(recorded.has_value()) << step.name << ": " << recorded.error().render();
        EXPECT_EQ(accepted(current, "mirror 1"), step.accepted_after) << step.name;
    }

    // A new mirror base retires the accepted base without deleting it.
    set_contents("projection", "mirror 2");
    // The accepted base is kept together with the mirror base it was made over, so asking with
    // "mirror 2" finds none.
    EXPECT_EQ(accepted(current, "mirror 2"), std::nullopt);
    EXPECT_EQ(accepted(current, "mirror 1"), "accepted 2");
    ASSERT_TRUE(managed::record_accepted_base(db(), identity(), current, "accepted 2", "c").has_value());
    EXPECT_EQ(accepted(current, "mirror 2"), std::nullopt);

    // No mirror base: nothing is recorded.
    set_contents("projection", std::nullopt);
    ASSERT_TRUE(managed::record_accepted_base(db(), identity(), current, "accepted 2", "d").has_value());
    EXPECT_EQ(accepted(current, "mirror 1"), "accepted 2");

    // Another account's review changes nothing either.
    set_contents("projection", "mirror 1");
    managed::ReviewIdentity stranger = identity();
    stranger.account = "someone-else";
    ASSERT_TRUE(managed::record_accepted_base(db(), stranger, current, "accepted 2", "e").has_value());
    EXPECT_EQ(accepted(current, "mirror 1"), "accepted 2");
}

}  // namespace
