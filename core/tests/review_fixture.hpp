// A shared-deck store with one replica whose role may apply reviews, and builders of deck files
// and review packets for it, for the tests of the review journal and its history.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/managed/review_request.hpp"

namespace fernwick_test {

namespace managed = fernwick_core::managed;

inline constexpr const char* kRemote = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* kAccount = "acc";
inline constexpr const char* kPolicy = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";

// The fixed wall time of the journal's tests and its clock.
inline constexpr std::int64_t kNow = 1'700'000'000'000;
inline const managed::WallClock kClock = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow));
};

// A card of the deck files below: a word card, or a basic one when `basic`.
inline std::string card_json(std::string_view id, std::string_view meaning = "apple", bool basic = false) {
    return fmt::format(R"({{"id":"{}","kind":"{}","text":"사과","meaning":{{"en":"{}"}}}})", id,
                       basic ? "basic" : "word", meaning);
}

// A deck file of the deck `id` holding `cards` (texts from card_json).
inline std::string deck_json_text(const std::vector<std::string>& cards, std::string_view id = "deck-1", int format = 3,
                                  std::string_view extra = "") {
    return fmt::format(R"({{"format":{},"id":"{}","title":"Deck","language":"ko"{},"cards":[{}]}})", format, id, extra,
                       fmt::join(cards, ","));
}

inline managed::ReviewIdentity review_identity() {
    return {"/lib", "deck-1", kAccount, kRemote, "/lib/deck.json", "/lib/deck.json"};
}

// One change of a request: the card `id` as the candidate holds it (none: a removal), with a fence.
struct ChangeSpec {
    std::string id;
    std::optional<std::uint64_t> fence;
    bool removal = false;
};

// The canonical request bytes for `changes` against the candidate file.
inline std::string request_bytes(std::string_view operation_id, const std::string& candidate,
                                 const std::vector<ChangeSpec>& changes, std::uint32_t format = 3) {
    auto deck = fernwick_core::deck_file::read_deck_file(candidate).value().deck;
    managed::Request request;
    request.operation_id = std::string(operation_id);
    request.format = format;
    request.language = deck.language;
    // Found by id, not by a walk through the deck per change: requests of 20,000 changes are built.
    std::unordered_map<std::string_view, const fernwick_core::model::Card*> cards;
    for (const auto& card : deck.cards) {
        cards[card.id.view()] = &card;
    }
    for (const ChangeSpec& spec : changes) {
        managed::Change change;
        change.id = fernwick_core::model::validate_id(spec.id).value();
        if (spec.fence) change.expected = managed::Expected{*spec.fence};
        if (const auto found = cards.find(spec.id); !spec.removal && found != cards.end()) {
            change.card = *found->second;
        }
        request.changes.push_back(std::move(change));
    }
    return managed::encode_review_request(request);
}

// An operation id: a canonical UUID whose last digits are `n`.
inline std::string operation_id(int n) {
    return fmt::format("11111111-2222-4333-8444-{:012x}", n);
}

class ReviewStore : public ::testing::Test {
public:
    void SetUp() override {
        auto memory = fernwick_core::sqlite::Connection::open(":memory:");
        ASSERT_TRUE(memory.has_value());
        db_ = std::move(*memory);
        ASSERT_TRUE(managed::set_up_shared_store(*db_).has_value());
        add_replica("deck-1", "/lib/deck.json", "edit");
    }

    fernwick_core::sqlite::Connection& db() { return *db_; }

    void add_replica(std::string_view local, std::string_view path, std::string_view role,
                     std::string_view remote = kRemote) {
        managed::Replica replica;
        replica.account = kAccount;
        replica.remote = std::string(remote);
        replica.local = std::string(local);
        replica.root = "/lib";
        replica.path = std::string(path);
        replica.revision = 1;
        replica.view = fernwick_core::json::parse_value(fmt::format(R"({{"role":"{}"}})", role)).value();
        std::string projection = deck_json_text({card_json("a")}, local);
        auto inserted = managed::insert_replica(db(), replica, projection, projection);
        ASSERT_TRUE(inserted.has_value()) << inserted.error().render();
    }

    // A validated manual packet of the deck-1 replica changing card `a` (or the cards given).
    managed::ReviewPacket packet(int n, const std::vector<ChangeSpec>& changes = {{"a", 1}},
                                 std::string_view local = "deck-1", std::string_view path = "/lib/deck.json",
                                 std::string_view remote = kRemote) {
        std::string candidate = deck_json_text({card_json("a", "pear"), card_json("b")}, local);
        std::string base = deck_json_text({card_json("a")}, local);
        auto identity = review_identity();
        identity.local = std::string(local);
        identity.path = identity.source = std::string(path);
        identity.remote = std::string(remote);
        auto validated = managed::validate_review_payload(identity, request_bytes(operation_id(n), candidate, changes),
                                                          candidate, base);
        EXPECT_TRUE(validated.has_value()) << validated.error().render();
        return *validated;
    }

    // The same with the automatic policy kPolicy applied (file sync must be on for it).
    managed::ReviewPacket automatic_packet(int n) {
        auto automatic = managed::check_file_sharing_policy(packet(n), kPolicy);
        EXPECT_TRUE(automatic.has_value()) << automatic.error().render();
        return *automatic;
    }

    void turn_on_file_sync(std::string_view token = kPolicy) {
        auto statement = db().prepare(
            "INSERT INTO file_sync(root,local,account,remote,path,token) VALUES "
            "('/lib','deck-1','acc',?,'/lib/deck.json',?)");
        ASSERT_TRUE(statement.has_value());
        ASSERT_TRUE(statement->bind_text(1, kRemote).has_value());
        ASSERT_TRUE(statement->bind_text(2, token).has_value());
        ASSERT_TRUE(statement->run().has_value());
    }

    void exec(const std::string& sql) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().render() << " in " << sql;
    }

    std::optional<fernwick_core::sqlite::Connection> db_;
};

// The rendered failure, or "ok".
template <typename T>
std::string outcome(const managed::Result<T>& result) {
    return result ? std::string("ok") : result.error().render();
}

}  // namespace fernwick_test
