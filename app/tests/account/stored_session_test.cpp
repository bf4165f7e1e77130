/*
 * Exercises writing, loading, saving and deleting a signed-in session as JSON text in a credential
 * store held in memory. A load answers one of three ways: an error when the store itself fails, an
 * entry without a session when nothing usable is stored, or an entry with the session. Saves and
 * deletes go through that entry, so a test loads first even when the store is empty. The tests
 * also put text straight into the store, under the same target name, to stage values that a save
 * would refuse.
 */
#include "fernwick/account/stored_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_values.hpp"

namespace fernwick::account {
namespace {

using platform::MemoryCredentialStore;
using Operation = MemoryCredentialStore::Operation;

// Written out in full rather than taken from session_target, so the direct store calls below do
// not depend on the function under test.
constexpr std::string_view kReleaseTarget = "dev.fernwick/account/fernwick.app";

SavedSession session(std::string name = "Ann") {
    return {kToken, {"u1", "ann@example.com", std::move(name)}};
}

class StoredSessionTest : public ::testing::Test {
protected:
    // Each call loads from the store afresh, so a second load sees what was saved through the
    // entry of an earlier one.
    std::expected<LoadedSession, AccountErrorKind> load() {
        return load_stored_session(store, session_target("dev.fernwick", "fernwick.app"));
    }
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST(StoredSessionText, IsCompactInItsKeyOrderAndNamesTheEntry) {
    // The quote and the control byte 0x01 come out escaped, while the two UTF-8 bytes of the
    // accented letter pass through unchanged. The expected text is split because a raw literal
    // cannot hold hex escapes.
    EXPECT_EQ(stored_session_text(session("A\"\x01\xc3\xa9")),
              R"({"version":1,"session":{"token":"tok_0123456789abcdef","account":{"id":"u1","email":"ann@example.com","name":"A\"\u0001)"
              "\xc3\xa9\"}}}");
    const auto target = session_target("dev.fernwick", "fernwick.app");
    EXPECT_EQ(target.service, "dev.fernwick");
    EXPECT_EQ(target.user, "account");
    EXPECT_EQ(target.target, kReleaseTarget);
}

struct StoredCase {
    std::string name;
    std::string text;
    // Also tells whether the value must still be in the store after the load.
    bool loads;
};

// JSON allows spaces after the value, so padding changes the length and nothing else. A size below
// the text's own length would cut it.
std::string padded_to(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

TEST_F(StoredSessionTest, ABrokenValueIsDeletedAndTheRestLoads) {
    const std::string good = stored_session_text(session());
    const std::string account = R"({"id":"u1","email":"e@x","name":"N"})";
    // Each refused case departs from a loadable text in one respect, so its refusal has one cause.
    // The limits are probed from just outside: tokens of 15 and 513 bytes fail where the usual 20
    // bytes pass. In the array form the fields are matched by position: version, then token and
    // account, then id, email and name.
    const std::vector<StoredCase> cases = {
        {"written form", good, true},
        {"2300 bytes with spaces after the value", padded_to(good, 2300), true},
        {"2301 bytes", padded_to(good, 2301), false},
        {"arrays", R"([1,["tok_0123456789abcdef",["u1","e@x","N"]]])", true},
        {"unknown keys everywhere",
         R"({"x":[1],"version":1,"session":{"y":{},"token":"tok_0123456789abcdef","account":{"id":"u1","z":2,"email":"e@x","name":"N"}}})",
         true},
        {"an id of 129 bytes",
         R"({"version":1,"session":{"token":"tok_0123456789abcdef","account":{"id":")" + std::string(129, 'i') +
             R"(","email":"e","name":"N"}}})",
         true},
        {"version 2", R"({"version":2,"session":{"token":"tok_0123456789abcdef","account":)" + account + "}}", false},
        {"version 256", R"({"version":256,"session":{"token":"tok_0123456789abcdef","account":)" + account + "}}",
         false},
        {"version as text", R"({"version":"1","session":{"token":"tok_0123456789abcdef","account":)" + account + "}}",
         false},
        {"no account", R"({"version":1,"session":{"token":"tok_0123456789abcdef"}})", false},
        {"no version", R"({"session":{"token":"tok_0123456789abcdef","account":)" + account + "}}", false},
        {"repeated key",
         R"({"version":1,"version":1,"session":{"token":"tok_0123456789abcdef","account":)" + account + "}}", false},
        {"token of 15 bytes", R"({"version":1,"session":{"token":"tok_0123456789a","account":)" + account + "}}",
         false},
        {"token of 513 bytes",
         R"({"version":1,"session":{"token":")" + std::string(513, 't') + R"(","account":)" + account + "}}", false},
        {"token with +", R"({"version":1,"session":{"token":"tok_0123456789ab+d","account":)" + account + "}}",
         false},
        {"text after the value", good + "x", false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->put(kReleaseTarget, c.text);
        auto loaded = load();
        // A broken value is no error to the caller: the load succeeds and still hands over an
        // entry, through which a new session can be saved.
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(loaded->entry);
        EXPECT_EQ(loaded->session.has_value(), c.loads);
        EXPECT_EQ(store->value(kReleaseTarget).has_value(), c.loads) << "a broken value is deleted, a good one kept";
    }
}

TEST_F(StoredSessionTest, NothingStoredGivesTheEntryAndASaveThroughItCreatesTheValue) {
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->session);
    ASSERT_TRUE(save_stored_session(*loaded->entry, session()));
    EXPECT_EQ(store->value(kReleaseTarget), stored_session_text(session()));
    auto again = load();
    ASSERT_TRUE(again && again->session);
    EXPECT_EQ(*again->session, session());
    // The first entry stays usable after a later load and after the value it wrote is gone.
    EXPECT_TRUE(delete_stored_session(*loaded->entry));
    EXPECT_TRUE(delete_stored_session(*loaded->entry)) << "deleting what is not there succeeds";
    EXPECT_FALSE(store->value(kReleaseTarget));
}

TEST_F(StoredSessionTest, EveryStoreFailureIsCredentialStorage) {
    store->fail_next(Operation::open);
    EXPECT_EQ(load().error(), AccountErrorKind::credential_storage);
    // Nothing is stored at this point, so a failed read has to be told apart from an absent value,
    // which would load without error.
    store->fail_next(Operation::read);
    EXPECT_EQ(load().error(), AccountErrorKind::credential_storage);
    store->put(kReleaseTarget, "\xff\xfe");
    EXPECT_EQ(load().error(), AccountErrorKind::credential_storage) << "not UTF-8";
    EXPECT_TRUE(store->value(kReleaseTarget)) << "a failed read deletes nothing";

    // This text is valid UTF-8 but not JSON, so the load gets as far as deleting it. When that
    // delete fails, the load reports the error instead of answering that there is no session.
    store->put(kReleaseTarget, "broken");
    store->fail_next(Operation::remove);
    EXPECT_EQ(load().error(), AccountErrorKind::credential_storage);
    EXPECT_EQ(store->value(kReleaseTarget), "broken") << "a failing delete keeps the value";
}

TEST_F(StoredSessionTest, SavingRefusesBadTokensAndOverlongTexts) {
    auto loaded = load();
    ASSERT_TRUE(loaded);
    const auto& entry = *loaded->entry;
    // Length of the text with an empty name, 114 bytes. Each plain letter in the name adds one
    // byte, so a name of 2301 - 114 = 2187 letters gives a text of exactly 2301 bytes, one more
    // than a load accepts.
    const auto base = stored_session_text(session("")).size();

    auto bad_token = session();
    bad_token.token = "short";
    EXPECT_EQ(save_stored_session(entry, bad_token).error(), AccountErrorKind::credential_storage);

    EXPECT_EQ(save_stored_session(entry, session(std::string(2301 - base, 'n'))).error(),
              AccountErrorKind::credential_storage);
    // Has to stay ahead of the next save, whose text of 1281 bytes passes the first check and is
    // turned down by the store.
    EXPECT_EQ(store->calls(Operation::write), 0u) << "refused before the store is touched";

    EXPECT_EQ(save_stored_session(entry, session(std::string(1281 - base, 'n'))).error(),
              AccountErrorKind::credential_storage)
        << "1281 UTF-16 units are refused by the store's limit";
    EXPECT_TRUE(save_stored_session(entry, session(std::string(1280 - base, 'n'))));

    store->fail_next(Operation::write);
    EXPECT_EQ(save_stored_session(entry, session()).error(), AccountErrorKind::credential_storage);
    // Unlike fail_next, which is armed anew for each failure, the lock holds for both calls that
    // follow, so it comes last.
    store->set_locked(true);
    EXPECT_EQ(save_stored_session(entry, session()).error(), AccountErrorKind::credential_storage);
    EXPECT_EQ(delete_stored_session(entry).error(), AccountErrorKind::credential_storage);
}

}  // namespace
}  // namespace fernwick::account
