// The Secret Service backend against a real gnome-keyring-daemon, started by run_with_keyring.sh.
// Outside that script (FERNWICK_KEYRING_MODE unset) the tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fernwick/platform/credential_store.hpp"

namespace fernwick::platform {
namespace {

std::string mode() {
    const char* value = std::getenv("FERNWICK_KEYRING_MODE");
    return value == nullptr ? "" : value;
}

// What a command prints on its standard output, fed the bytes of a printf format on its standard
// input.
std::string run(const std::string& command, const std::string& input_format = "") {
    const std::string line = input_format.empty() ? command : "printf '" + input_format + "' | " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return "(not started)";
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// The stored text, "(nothing)" or "(failure N)", for comparisons.
std::string text_of(const CredentialEntry& entry) {
    const auto text = entry.read();
    if (!text) return "(failure " + std::to_string(static_cast<int>(text.error())) + ")";
    return text->value_or("(nothing)");
}

CredentialTarget target() {
    return {"dev.fernwick", "account", "dev.fernwick/account/fernwick.app"};
}

class WithKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (mode() != "keyring") GTEST_SKIP() << "run by run_with_keyring.sh";
    }
};

TEST_F(WithKeyring, TextRoundTripsExactlyAndOtherClientsFindItByItsAttributes) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    ASSERT_TRUE((*entry)->unlock());
    ASSERT_EQ(text_of(**entry), "(nothing)");
    const std::string text = "{\"version\":1,\"session\":{\"name\":\"Jos\xc3\xa9 \\\"J\\\"\"}}\n";
    ASSERT_TRUE((*entry)->write(text));
    EXPECT_EQ(text_of(**entry), text);
    EXPECT_EQ(run("secret-tool lookup target dev.fernwick/account/fernwick.app user account"), text);
    EXPECT_EQ(run("secret-tool lookup service dev.fernwick user account target dev.fernwick/account/fernwick.app"),
              text);

    ASSERT_TRUE((*entry)->write("second"));
    EXPECT_EQ(text_of(**entry), "second");
    ASSERT_TRUE((*entry)->remove());
    EXPECT_EQ(text_of(**entry), "(nothing)");
    EXPECT_TRUE((*entry)->remove()) << "removing what is not there succeeds";
}

// How many items the keyring holds under the entry's attributes, whatever their schema.
int items_of_target() {
    const std::string listed = run("secret-tool search --all service dev.fernwick user account target "
                                   "dev.fernwick/account/fernwick.app 2>&1");
    int items = 0;
    for (std::size_t at = 0; (at = listed.find('[', at)) != std::string::npos; ++at) {
        if (at == 0 || listed[at - 1] == '\n') ++items;
    }
    return items;
}

TEST_F(WithKeyring, ARewriteReplacesAnItemStoredByAnotherClientUnderTheSameAttributes) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    // secret-tool stores under its own generic schema, not under ours.
    run("secret-tool store --label=foreign service dev.fernwick user account target "
        "dev.fernwick/account/fernwick.app",
        "old session");
    ASSERT_EQ(items_of_target(), 1);
    ASSERT_EQ(text_of(**entry), "old session");

    ASSERT_TRUE((*entry)->write("new session"));
    EXPECT_EQ(items_of_target(), 1);
    EXPECT_EQ(text_of(**entry), "new session");
    EXPECT_EQ(run("secret-tool lookup target dev.fernwick/account/fernwick.app user account"), "new session");
    ASSERT_TRUE((*entry)->write("newer session"));
    EXPECT_EQ(items_of_target(), 1);
    ASSERT_TRUE((*entry)->remove());
    EXPECT_EQ(items_of_target(), 0);
}

TEST_F(WithKeyring, AValueThatIsNotUtf8FailsTheRead) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    run("secret-tool store --label=broken service dev.fernwick user account target "
        "dev.fernwick/account/fernwick.app",
        "\\377\\376broken");
    EXPECT_EQ(text_of(**entry), "(failure 3)");
    ASSERT_TRUE((*entry)->remove());
}

TEST_F(WithKeyring, TheLimitIsKeptBeforeTheStore) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)->write(std::string(1280, 'a')));
    EXPECT_EQ((*entry)->write(std::string(1281, 'a')).error(), CredentialFailure::too_long);
    EXPECT_EQ(text_of(**entry), std::string(1280, 'a'));
    ASSERT_TRUE((*entry)->remove());
}

TEST(WithoutSessionBus, EveryOperationFails) {
    if (mode() != "no-bus") GTEST_SKIP() << "run by run_with_keyring.sh --no-bus";
    auto store = system_credential_store();
    EXPECT_EQ(CredentialEntry::open(store, target()).error(), CredentialFailure::unavailable);
    EXPECT_FALSE(store->unlock());
    EXPECT_FALSE(store->read(target()));
    EXPECT_FALSE(store->write(target(), "text"));
    EXPECT_FALSE(store->remove(target()));
}

}  // namespace
}  // namespace fernwick::platform
