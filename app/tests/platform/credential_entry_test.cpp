/*
 * Checks how credential text is measured and guarded on its way to a store. utf16_length gives the
 * number of UTF-16 units, or nothing for malformed UTF-8. CredentialEntry applies the length limit
 * and the text rule in front of a shared store, and MemoryCredentialStore lets the tests count
 * calls, plant values, fail one operation or lock the collection.
 */
#include <gtest/gtest.h>

#include <string>

#include "fernwick/platform/credential_store.hpp"

namespace fernwick::platform {
namespace {

struct Utf16Case {
    std::string text;
    std::optional<std::size_t> units;
};

TEST(Utf16Length, CountsUnitsAndRefusesWhatIsNotUtf8) {
    const std::vector<Utf16Case> cases = {
        {"", 0},
        {"abc", 3},
        {"\xc3\xa9", 1},                 // é
        {"\xe2\x82\xac", 1},             // €
        {"\xf0\x9f\x98\x80", 2},         // an emoji needs a surrogate pair
        {"\xff", std::nullopt},          // never a UTF-8 byte
        {"\xc3", std::nullopt},          // cut short
        {"\xc0\xaf", std::nullopt},      // overlong
        {"\xed\xa0\x80", std::nullopt},  // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(CredentialEntry, KeepsTheLimitAndTheTextRuleForEveryBackend) {
    auto store = std::make_shared<MemoryCredentialStore>();
    auto entry = CredentialEntry::open(store, {"dev.fernwick", "account", "dev.fernwick/account/host"});
    ASSERT_TRUE(entry);
    std::string longest;
    // Each emoji is 4 bytes but 2 units, so 640 of them make 1,280 units, which is accepted; one
    // more letter makes 1,281 and is too long.
    for (int i = 0; i < 640; ++i) longest += "\xf0\x9f\x98\x80";
    EXPECT_TRUE((*entry)->write(longest));
    EXPECT_EQ((*entry)->write(longest + "a").error(), CredentialFailure::too_long);
    EXPECT_EQ((*entry)->write("\xff").error(), CredentialFailure::not_text);
    EXPECT_EQ(store->calls(MemoryCredentialStore::Operation::write), 1u) << "refused before the store";
    EXPECT_EQ(store->value("dev.fernwick/account/host"), longest);

    // Putting the value straight into the store goes around the entry's write check, so read must
    // apply the text rule itself.
    store->put("dev.fernwick/account/host", "\xfe\xff");
    EXPECT_EQ((*entry)->read().error(), CredentialFailure::not_text);
}

TEST(MemoryCredentialStore, FailsOnceAndALockedCollectionRefusesWritesUntilUnlocked) {
    MemoryCredentialStore store;
    const CredentialTarget target{"s", "u", "t"};
    // Only the next read fails. The one after it succeeds with an empty optional, because nothing
    // is stored under the target.
    store.fail_next(MemoryCredentialStore::Operation::read);
    EXPECT_EQ(store.read(target).error(), CredentialFailure::failed);
    EXPECT_EQ(store.read(target).value(), std::optional<std::string>());
    store.set_locked(true);
    EXPECT_EQ(store.write(target, "x").error(), CredentialFailure::locked);
    EXPECT_EQ(store.remove(target).error(), CredentialFailure::locked);
    EXPECT_TRUE(store.unlock(target));
    EXPECT_TRUE(store.write(target, "x"));
    EXPECT_EQ(store.value("t"), "x");
}

}  // namespace
}  // namespace fernwick::platform
