/*
 * Pins what the page is told about updates: the JSON of each state, how an offer is reduced to a
 * release view, the events sent on a change, and which problems still permit an automatic
 * download. The JSON and view tests build on an offer whose record holds one platform entry with
 * the offer's own address, so a case can vary just the size or the notes. The state tests use a
 * bare record over a fake app, without a client or a scheduler, and read back the events that
 * set_update_state causes.
 */
#include <gtest/gtest.h>

#include "../fake_app.hpp"
#include "fernwick/updates/updates.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::updates {
namespace {

namespace json = fernwick_core::json;

// An offer whose record gives the matching platform entry `size_json`.
UpdateOffer offer_with_size(std::string_view size_json, std::optional<std::string> notes = std::nullopt) {
    UpdateOffer offer;
    offer.version = "0.7.0";
    offer.notes = std::move(notes);
    offer.url = "https://downloads.fernwick.app/downloads/Fernwick-0.7.0-linux-x64.tar.gz";
    offer.signature = "c2lnbmF0dXJl";
    // The size is pasted in as raw JSON, so a case can give null, a string or a fraction, but it
    // must parse because the result is dereferenced. The entry repeats offer.url because the size
    // is looked up by address.
    offer.record = *json::parse_value(R"({"version":"0.7.0","platforms":{"linux-x86_64":{"url":")" + offer.url +
                                      R"(","signature":"c2lnbmF0dXJl","size":)" + std::string(size_json) + "}}}");
    return offer;
}

TEST(UpdateStatusJson, EachStateWritesItsOwnKeysInOrder) {
    const auto offer = offer_with_size("1000", "Faster.");
    const ReleaseView view{"0.7.0", "Faster.", 1000};
    const std::string release = R"({"version":"0.7.0","notes":"Faster.","size":1000})";
    // Available hides a cancelled problem as null while Ready reports it. Codes are written with
    // hyphens, as in update-signature. A download of unknown length has a null total.
    const std::vector<std::pair<UpdateState, std::string>> cases = {
        {state::Idle{}, R"({"state":"idle","checked_at":null})"},
        {state::Idle{1'700'000'000'123}, R"({"state":"idle","checked_at":1700000000123})"},
        {state::Disabled{}, R"({"state":"disabled"})"},
        {state::Checking{}, R"({"state":"checking"})"},
        {state::Failed{UpdateErrorKind::offline}, R"({"state":"failed","code":"offline"})"},
        {state::Available{std::nullopt, offer}, R"({"state":"available","release":)" + release + R"(,"problem":null})"},
        {state::Available{UpdateErrorKind::cancelled, offer},
         R"({"state":"available","release":)" + release + R"(,"problem":null})"},
        {state::Available{UpdateErrorKind::update_signature, offer},
         R"({"state":"available","release":)" + release + R"(,"problem":"update-signature"})"},
        {state::Ready{UpdateErrorKind::cancelled, offer},
         R"({"state":"ready","release":)" + release + R"(,"problem":"cancelled"})"},
        {state::Ready{UpdateErrorKind::update_install, offer},
         R"({"state":"ready","release":)" + release + R"(,"problem":"update-install"})"},
        {state::Downloading{0, view, std::nullopt},
         R"({"state":"downloading","release":)" + release + R"(,"received":0,"total":null})"},
        {state::Downloading{512, view, 1000},
         R"({"state":"downloading","release":)" + release + R"(,"received":512,"total":1000})"},
        {state::Installing{view}, R"({"state":"installing","release":)" + release + "}"},
    };
    for (const auto& [state, expected] : cases) {
        // Whole strings are compared, so a change in key order fails as well as a change in value.
        EXPECT_EQ(update_status_of(state).to_json(), expected);
    }
}

TEST(ReleaseViews, OnlyAWholeSizeWithinTheLimitCounts) {
    // The limit is inclusive: 134217728 (128 * 1024 * 1024) counts and one byte more does not.
    // Zero, negative, fractional and quoted sizes give no size at all; they are not rounded or
    // converted.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", std::nullopt},           {"-1", std::nullopt},      {"1.5", std::nullopt},
        {R"("9")", std::nullopt},      {"134217729", std::nullopt}, {"134217728", 134'217'728},
        {"1", 1},                      {"null", std::nullopt},
    };
    for (const auto& [size, expected] : cases) {
        EXPECT_EQ(release_view_of(offer_with_size(size)).size, expected) << size;
    }
}

TEST(ReleaseViews, TheFirstEntryWithTheOffersAddressDecidesInNameOrder) {
    auto offer = offer_with_size("5");
    // "a" sorts first and matches with an unusable size: the search stops there.
    offer.record["platforms"]["a"] = *json::parse_value(R"({"url":")" + offer.url + R"(","size":0})");
    // Sorts before "a" but has another address, so its size of 7 must never be taken.
    offer.record["platforms"]["0-other"] = *json::parse_value(R"({"url":"https://elsewhere/x","size":7})");
    // Sorts ahead of the others and is a number, not an object; the search has to pass over it.
    offer.record["platforms"]["-"] = 3;
    EXPECT_EQ(release_view_of(offer).size, std::nullopt);
    offer.record["platforms"].erase("a");
    // With "a" gone, the search gets as far as linux-x86_64 and its size of 5.
    EXPECT_EQ(release_view_of(offer).size, 5u);
    // A platforms value that is not an object gives no size instead of an error.
    offer.record["platforms"] = json::Value::array();
    EXPECT_EQ(release_view_of(offer).size, std::nullopt);
}

TEST(ReleaseViews, NotesKeepLineFeedsAndTabsOnly) {
    // The bytes c2 85 and c2 9f are control characters in two-byte UTF-8 and are dropped like 01,
    // 7f and the carriage return. The no-break space c2 a0 comes just after that range and stays,
    // as does the accented letter.
    const std::string notes = "Line one\r\nLine two\tend\x01\x7f \xc2\x85next \xc2\x9f\xc2\xa0\xc3\xa9";
    EXPECT_EQ(clean_release_notes(notes), "Line one\nLine two\tend next \xc2\xa0\xc3\xa9");
    EXPECT_EQ(release_view_of(offer_with_size("1", notes)).notes, "Line one\nLine two\tend next \xc2\xa0\xc3\xa9");
    // Missing notes stay missing and do not become an empty string.
    EXPECT_EQ(release_view_of(offer_with_size("1")).notes, std::nullopt);
}

TEST(UpdateStateChanges, EveryChangeReachesThePageInOrder) {
    ManualClock clock;
    testing::FakeApp app(clock);
    UpdateServiceRecord record(app, fernwick_core::files::linux_file_system(), UpdaterSettings{}, MinisignKey{},
                               nullptr, current_installation_view());
    EXPECT_EQ(read_update_status(record).to_json(), R"({"state":"idle","checked_at":null})");
    // Building a record and reading its status send nothing; only the two changes below do.
    EXPECT_TRUE(app.events().empty());
    set_update_state(record, state::Checking{});
    set_update_state(record, state::Failed{UpdateErrorKind::server});
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "update-changed");
    EXPECT_EQ(events[0].payload, R"({"state":"checking"})");
    EXPECT_EQ(events[1].payload, R"({"state":"failed","code":"server"})");
    EXPECT_EQ(read_update_status(record).to_json(), R"({"state":"failed","code":"server"})");
}

TEST(UpdateStateChanges, AutomaticDownloadsOnlyAfterPassingProblems) {
    ManualClock clock;
    testing::FakeApp app(clock);
    UpdateServiceRecord record(app, fernwick_core::files::linux_file_system(), UpdaterSettings{}, MinisignKey{},
                               nullptr, current_installation_view());
    const auto offer = offer_with_size("1");
    // A new record is idle and has no offer to download.
    EXPECT_FALSE(auto_download_allowed(record));
    // No problem, offline and server permit another try without the user. The other kinds listed
    // here, a cancel among them, do not.
    const std::vector<std::pair<std::optional<UpdateErrorKind>, bool>> cases = {
        {std::nullopt, true},
        {UpdateErrorKind::offline, true},
        {UpdateErrorKind::server, true},
        {UpdateErrorKind::cancelled, false},
        {UpdateErrorKind::invalid_response, false},
        {UpdateErrorKind::update_signature, false},
        {UpdateErrorKind::io, false},
        {UpdateErrorKind::busy, false},
    };
    for (const auto& [problem, allowed] : cases) {
        set_update_state(record, state::Available{problem, offer});
        EXPECT_EQ(auto_download_allowed(record), allowed);
    }
    // Without any problem the answer is still no, so the state matters as well as the problem.
    set_update_state(record, state::Ready{std::nullopt, offer});
    EXPECT_FALSE(auto_download_allowed(record));
}

}  // namespace
}  // namespace fernwick::updates
