/*
 * Checks how a stored review request is validated against the decks it was made from, and when the
 * resulting packet may be merged into its base file automatically. Request texts come either from
 * request_bytes, given a deck and a list of changes, or from raw_request and change, which spell
 * the JSON by hand so that a single part can be wrong. validate_review_payload turns the texts
 * into a packet or an error, and outcome folds either into a string to compare. Packets that
 * validate then feed check_file_sharing_policy. Each test builds its own decks and requests, so
 * none depends on another having run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "deck_values.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_diff.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "review_fixture.hpp"

namespace {

using namespace fernwick_core;
using namespace fernwick_test;

// The operation id of the requests here, unless a case needs another spelling. It is also
// raw_request's default argument, which is evaluated at each call, so the view refers to this
// string after it has been set at program start.
const std::string kOp = operation_id(1);

// Folds the outcome to one string, "ok" or the rendered error, so that a table row can state its
// expectation as plain text. Pass std::nullopt as the base for a review that has none, which is
// not the same as a base that cannot be read.
std::string validate(const managed::ReviewIdentity& identity, const std::string& request, const std::string& candidate,
                     const std::optional<std::string>& base) {
    return outcome(managed::validate_review_payload(identity, request, candidate, base));
}

// A request text written by hand: `changes` is the JSON of the change list.
std::string raw_request(std::string_view changes, std::string_view op = kOp, int format = 3,
                        std::string_view language = "ko", std::string_view custom = "") {
    // The keys stand in ascending order and without white space, because any other spelling is
    // refused before the content is looked at. `custom` lands between "changes" and "format", so a
    // non-empty value must bring its own key and a trailing comma. With "[]" and no `custom` the
    // text begins {"changes":[],"format":3,"language":"ko".
    return fmt::format(R"({{"changes":{},{}"format":{},"language":"{}","operation_id":"{}"}})", changes, custom, format,
                       language, op);
}

// Spells one entry of the change list, again with ascending keys. Only the id is quoted here: card
// and expected are pasted in as JSON, so a card of "null" makes a removal and the default expected
// of "null" leaves the change without a revision fence.
std::string change(std::string_view id, std::string_view card, std::string_view expected = "null") {
    return fmt::format(R"({{"card":{},"expected":{},"id":"{}"}})", card, expected, id);
}

// Pins the stored spelling byte by byte: the same request in another JSON spelling is refused even
// though it means the same.
TEST(ReviewEncoding, OnlyTheWritersOwnFormIsAccepted) {
    // The meaning holds a quote, a tab, a solidus and a non-ASCII letter, the characters that JSON
    // allows to be written in more than one way. The backslashes in the raw string are JSON
    // escapes and reach the deck text as they are.
    const std::string candidate = deck_json_text({card_json("a", R"(say \"hi\"\t/é)")});
    const std::string canonical = request_bytes(kOp, candidate, {{"a", 1}});
    // Ties the two ways of making a request together: the encoder's bytes must equal the
    // hand-written form. The quote and the tab keep their short escapes, while the solidus and é
    // stay literal. The cases below vary this text, so it has to be right first.
    EXPECT_EQ(canonical, raw_request("[" +
                                     change("a",
                                            R"({"id":"a","kind":"word","meaning":{"en":"say \"hi\"\t/é"},)"
                                            R"("text":"사과"})",
                                            R"({"revision":1})") +
                                     "]"));
    // Replaces the first occurrence only. The text searched for must be present, since a failed
    // find gives npos and replace then throws std::out_of_range, so a change to the encoder shows
    // up here instead of leaving a case that alters nothing.
    auto respelled = [&](std::string_view from, std::string_view to) {
        std::string text = canonical;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string name;
        std::string request;
        std::string rendered;
    };
    // The respelled texts are still JSON, yet they get the encoding error, the repeated key
    // included. Only the truncated text gets the parser's message: the first 10 bytes are
    // {"changes" and end inside the object, hence column 10.
    const Case cases[] = {
        {"canonical", canonical, "ok"},
        {"a space after a comma", respelled(",", ", "), "invalid stored review encoding"},
        {"keys out of order", respelled(R"("format":3,"language":"ko")", R"("language":"ko","format":3)"),
         "invalid stored review encoding"},
        {"upper-case escape", respelled("é", "\\u00E9"), "invalid stored review encoding"},
        {"escaped non-ASCII", respelled("é", "\\u00e9"), "invalid stored review encoding"},
        {"escaped solidus", respelled("/", "\\/"), "invalid stored review encoding"},
        {"a key twice", respelled(R"("format":3)", R"("format":3,"format":3)"), "invalid stored review encoding"},
        {"a final line feed", canonical + "\n", "invalid stored review encoding"},
        {"not JSON", canonical.substr(0, 10),
         "shared metadata could not be read or saved: EOF while parsing an object at line 1 column 10"},
    };
    for (const Case& c : cases) {
        // No base is needed, because the request only edits card a and removes nothing.
        EXPECT_EQ(validate(review_identity(), c.request, candidate, std::nullopt), c.rendered) << c.name;
    }
}

// Every object of every field written in ascending key order, whatever order the card's texts
// keyed by language and the request's definitions were given in; the request reads back the same.
TEST(ReviewEncoding, EveryObjectOfAFullRequestIsInKeyOrder) {
    namespace values = fernwick_core::test_values;
    // Built as a value, not as text, so that the encoder alone decides the order of the keys. The
    // definition ending in 2 is added before the one ending in 1 for the same reason.
    managed::Request request;
    request.operation_id = kOp;
    request.format = 3;
    request.language = values::tag("ko");
    request.custom_languages.emplace(values::tag("x-fw-00000000-00000000-00000000-00000002"),
                                     lang::Definition{values::txt("Zweite")});
    request.custom_languages.emplace(values::tag("x-fw-00000000-00000000-00000000-00000001"),
                                     lang::Definition{values::txt("First")});
    // The three changes cover the combinations a request can hold: an edit has both a card and an
    // expected revision, an addition has a card but no revision, and a removal has a revision but
    // no card. The missing parts must come back as missing too.
    managed::Change edit;
    edit.id = values::id("c1");
    edit.expected = managed::Expected{7};
    edit.card = values::full_card();
    managed::Change addition;
    addition.id = values::id("c2");
    addition.card = values::card("c2", model::Kind::basic, "front", "back");
    managed::Change removal;
    removal.id = values::id("c3");
    removal.expected = managed::Expected{2};
    request.changes = {edit, addition, removal};

    const std::string bytes = managed::encode_review_request(request);
    EXPECT_EQ(json::is_compact_value_text(bytes), true);
    // The prefix shows the order at several depths at once: "changes" leads the request, "card"
    // leads the change, "compare" leads the card, and "de" comes before "en" within a meaning.
    EXPECT_TRUE(bytes.starts_with(R"({"changes":[{"card":{"compare":[{"meaning":{"de":"trinken","en")")) << bytes;
    auto read = managed::read_review_request(bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->operation_id, request.operation_id);
    EXPECT_EQ(read->custom_languages, request.custom_languages);
    ASSERT_EQ(read->changes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read->changes[i].id, request.changes[i].id);
        EXPECT_EQ(read->changes[i].expected, request.changes[i].expected);
        const auto& card = read->changes[i].card;
        // An absent card becomes a null pointer on both sides, so the removal is compared as
        // having no card, while the edit and the addition are compared by content.
        EXPECT_TRUE(managed::cards_same(card ? &*card : nullptr,
                                        request.changes[i].card ? &*request.changes[i].card : nullptr));
    }
}

// A caller that has read the candidate and base already gets what reading them again gives.
TEST(ReviewPacket, DecksReadBeforeGiveTheSameOutcome) {
    // Card a differs between the decks, b is new in the candidate and gone exists only in the
    // base, which gives an edit, an addition and a removal from one pair of decks.
    const std::string candidate = deck_json_text({card_json("a", "pear"), card_json("b")});
    const std::string base = deck_json_text({card_json("a"), card_json("gone")});
    const auto candidate_deck = deck_file::read_deck_file(candidate).value().deck;
    const auto base_deck = deck_file::read_deck_file(base).value().deck;
    // Refused requests are listed along with accepted ones, since the overload that takes decks
    // must also give the same errors. The last row builds its request from the base, so it sends
    // the card gone, which the candidate does not hold.
    const struct {
        const char* name;
        std::string request;
        bool with_base;
    } cases[] = {
        {"edit, addition and removal",
         request_bytes(kOp, candidate, {{"a", 4}, {"b", std::nullopt}, {"gone", 2, true}}), true},
        {"removal without a base", request_bytes(kOp, candidate, {{"gone", 2, true}}), false},
        {"content differs",
         raw_request("[" +
                     change("a",
                            R"({"id":"a","kind":"word","meaning":{"en":"plum"},)"
                            R"("text":"사과"})",
                            R"({"revision":1})") +
                     "]"),
         true},
        {"keys out of order", raw_request("[" + change("b", card_json("b")) + "]"), true},
        {"id of no card held", request_bytes(kOp, base, {{"gone", 1}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> held_base = c.with_base ? std::optional(base) : std::nullopt;
        auto again = managed::validate_review_payload(review_identity(), c.request, candidate, held_base);
        // The base text and the pointer to its deck are both present or both absent. They must
        // describe the same file, because the call receives the text as well as the deck already
        // read from it.
        auto reused = managed::validate_review_payload(review_identity(), c.request, candidate, held_base,
                                                       candidate_deck, c.with_base ? &base_deck : nullptr);
        EXPECT_EQ(outcome(reused), outcome(again));
        // The outcome text only tells "ok" from an error, so packets are also compared member by
        // member when both calls succeed. When both fail, the comparison above has already covered
        // the message.
        if (reused && again) {
            EXPECT_EQ(*reused, *again);
        }
    }
}

// 16 MiB is 16 * 1,048,576 = 16,777,216 bytes. That size must still pass the limit, and one byte
// more must not.
TEST(ReviewPacket, RequestSizeLimitIsSixteenMebibytesExactly) {
    const std::string candidate = deck_json_text({card_json("a")});
    const std::string request = request_bytes(kOp, candidate, {{"a", 1}});
    // Trailing white space makes the request non-canonical, which is checked after its size: that
    // answer shows the size was accepted.
    auto padded = [&](std::size_t size) { return request + std::string(size - request.size(), ' '); };
    // Being told about the encoding means the text got past the size check; one space more below
    // changes the answer to the byte limit.
    EXPECT_EQ(validate(review_identity(), padded(16'777'216), candidate, std::nullopt),
              "invalid stored review encoding");
    EXPECT_EQ(validate(review_identity(), padded(16'777'217), candidate, std::nullopt),
              "review request exceeds its byte limit");
}

// Tests both ends of the allowed number of changes. An empty list and 20,001 entries give the same
// error, and exactly 20,000 are accepted.
TEST(ReviewPacket, ChangeCountsZeroTwentyThousandAndOneMore) {
    // A deck holds at most 10,000 cards: 20,000 changes are 10,000 cards sent and 10,000 removed.
    std::vector<std::string> held;
    std::vector<std::string> removed;
    std::vector<ChangeSpec> changes;
    // Each round adds one card to either deck and two changes: c{i} is sent without a fence, as an
    // addition, and r{i} is removed at revision 1. The removed cards are in the base only, as a
    // removal requires. 10,000 rounds make 20,000 changes.
    for (int i = 0; i < 10'000; ++i) {
        held.push_back(card_json(fmt::format("c{}", i)));
        removed.push_back(card_json(fmt::format("r{}", i)));
        changes.push_back({fmt::format("c{}", i), std::nullopt});
        changes.push_back({fmt::format("r{}", i), 1, true});
    }
    const std::string candidate = deck_json_text(held);
    const std::string base = deck_json_text(removed);
    const std::string all = request_bytes(kOp, candidate, changes);
    EXPECT_EQ(validate(review_identity(), all, candidate, base), "ok");
    // This entry repeats the id c0 as well as passing the limit. A repeated id alone would be
    // "invalid reviewed card fence", so the expected answer also shows that the count is checked
    // before the single changes.
    changes.push_back({"c0", std::nullopt});
    EXPECT_EQ(validate(review_identity(), request_bytes(kOp, candidate, changes), candidate, base),
              "invalid reviewed selection");
    EXPECT_EQ(validate(review_identity(), raw_request("[]"), candidate, base), "invalid reviewed selection");
}

// Starts from an accepted request and spoils mostly one thing per row, so that each message is
// tied to its own cause. Accepted rows stand next to refused ones to mark where a limit lies.
TEST(ReviewPacket, EveryRefusalInTheOrderTheChecksMeetIt) {
    const std::string a = card_json("a");
    const std::string candidate = deck_json_text({a, card_json("b", "pear")});
    const std::string base = deck_json_text({a, card_json("gone")});
    // Written with ascending keys, which the encoding check demands of cards inside a request. The
    // deck text may order its keys differently, because the two cards are compared by content.
    const std::string card_a = R"({"id":"a","kind":"word","meaning":{"en":"apple"},"text":"사과"})";
    const std::string fence = R"({"revision":1})";
    // Applies a change to a fresh copy of the fixture's identity, so one row's alteration cannot
    // reach another row.
    auto identity_with = [](auto change_it) {
        auto identity = review_identity();
        change_it(identity);
        return identity;
    };
    struct Case {
        std::string name;
        // The remote id may be spelled in upper case without hyphens, in braces or as a URN and is
        // still accepted. Path and source are judged after "..", so /lib/x/../../etc counts as
        // outside /lib, and the root itself is no deck path.
        managed::ReviewIdentity identity;
        std::string request;
        std::string candidate;
        // Empty stands for a review without a base. That is accepted for edits and additions but
        // not for a removal, which has to find its card in the base.
        std::optional<std::string> base;
        std::string rendered;
    };
    const std::string ok_request = raw_request("[" + change("a", card_a, fence) + "]");
    // Goes into a request, so it ends in a comma. It defines Elvish only, which lets the rows
    // compare it with a candidate that has no definitions, one that has the same and one that has
    // more.
    const std::string custom = R"("custom_languages":{"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":"Elvish"}},)";
    // Goes into a deck text, so it begins with a comma instead. The second definition, Orcish, is
    // absent from the request: a candidate may define more than the request names, but not less
    // and not under another name.
    const std::string with_elvish =
        R"(,"custom_languages":{"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":"Elvish"},"x-fw-0123abcd-0123abcd-0123abcd-0123abce":{"name":"Orcish"}})";
    // Operation ids are judged in two steps: "op-1" is no UUID at all, while upper case, missing
    // hyphens and the nil id get the selection error. The upper-case row ends in A because an id
    // of digits alone has no other case. The NUL row gives its length of 8, as a plain literal
    // would stop at the NUL. The removal row passes with language "de" although the same language
    // is refused once a card is sent. Fences run from 1 to 2^53 - 1, the last integer before
    // doubles start to skip values.
    const Case cases[] = {
        {"accepted", review_identity(), ok_request, candidate, base, "ok"},
        {"empty account", identity_with([](auto& i) { i.account = ""; }), ok_request, candidate, base,
         "invalid review identity"},
        {"long account", identity_with([](auto& i) { i.account = std::string(129, 'a'); }), ok_request, candidate, base,
         "invalid review identity"},
        {"bad local id", identity_with([](auto& i) { i.local = "Deck"; }), ok_request, candidate, base,
         "invalid review identity"},
        {"remote not a UUID", identity_with([](auto& i) { i.remote = "remote"; }), ok_request, candidate, base,
         "invalid review identity"},
        {"remote in upper case without hyphens",
         identity_with([](auto& i) { i.remote = "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B"; }), ok_request, candidate, base,
         "ok"},
        {"remote in braces", identity_with([](auto& i) { i.remote = "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"; }),
         ok_request, candidate, base, "ok"},
        {"remote as a URN", identity_with([](auto& i) { i.remote = "urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"; }),
         ok_request, candidate, base, "ok"},
        {"path not Unicode", identity_with([](auto& i) { i.path = "/lib/\xff.json"; }), ok_request, candidate, base,
         "shared metadata could not be read or saved: path contains invalid UTF-8 characters"},
        {"path outside root", identity_with([](auto& i) { i.path = "/other/deck.json"; }), ok_request, candidate, base,
         "this local deck belongs to a different shared deck or account"},
        {"path is the root", identity_with([](auto& i) { i.path = "/lib/"; }), ok_request, candidate, base,
         "this local deck belongs to a different shared deck or account"},
        {"source climbs out", identity_with([](auto& i) { i.source = "/lib/x/../../etc"; }), ok_request, candidate,
         base, "this local deck belongs to a different shared deck or account"},
        {"source with NUL", identity_with([](auto& i) { i.source = std::string("/lib/a\0b", 8); }), ok_request,
         candidate, base, "this local deck belongs to a different shared deck or account"},
        {"not JSON", review_identity(), "{", candidate, base,
         "shared metadata could not be read or saved: EOF while parsing an object at line 1 column 1"},
        {"unknown key", review_identity(), R"({"x":1})", candidate, base,
         "shared metadata could not be read or saved: unknown field `x`, expected one of `operation_id`, `format`, "
         "`language`, `custom_languages`, `changes`"},
        {"operation id not a UUID", review_identity(), raw_request("[]", "op-1"), candidate, base,
         "invalid review operation ID"},
        {"operation id in upper case", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", "11111111-2222-4333-8444-00000000000A"), candidate, base,
         "invalid reviewed selection"},
        {"operation id without hyphens", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", "11111111222243338444000000000001"), candidate, base,
         "invalid reviewed selection"},
        {"nil operation id", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", "00000000-0000-0000-0000-000000000000"), candidate, base,
         "invalid reviewed selection"},
        {"format 4", review_identity(), raw_request("[" + change("a", card_a, fence) + "]", kOp, 4), candidate, base,
         "invalid reviewed selection"},
        {"format 0", review_identity(), raw_request("[" + change("a", card_a, fence) + "]", kOp, 0), candidate, base,
         "invalid reviewed selection"},
        {"candidate not a deck", review_identity(), ok_request, "[]", base, "invalid reviewed source file"},
        {"candidate with an error finding", review_identity(), ok_request, deck_json_text({a, a}), base,
         "invalid reviewed source file"},
        {"candidate of another deck", review_identity(), ok_request, deck_json_text({a}, "deck-2"), base,
         "this local deck belongs to a different shared deck or account"},
        {"bad definitions", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "ko",
                     R"("custom_languages":{"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":"Elvish"},)"
                     R"("x-fw-0123abcd-0123abcd-0123abcd-0123abce":{"name":"ELVISH"}},)"),
         candidate, base, "invalid reviewed language definitions"},
        {"definitions before format 3", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", kOp, 2, "ko", custom), candidate, base,
         "review definitions require format 3"},
        {"definition the candidate lacks", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "ko", custom), candidate, base,
         "reviewed language differs from held candidate"},
        {"definition named otherwise", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "ko",
                     R"("custom_languages":{"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":"Sindarin"}},)"),
         deck_json_text({a, card_json("b", "pear")}, "deck-1", 3, with_elvish), base,
         "reviewed language differs from held candidate"},
        {"candidate defines more", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "ko", custom),
         deck_json_text({a, card_json("b", "pear")}, "deck-1", 3, with_elvish), base, "ok"},
        {"base of another deck", review_identity(), ok_request, candidate, deck_json_text({a}, "deck-2"),
         "this local deck belongs to a different shared deck or account"},
        {"base not a deck", review_identity(), ok_request, candidate, "{}", "invalid reviewed source file"},
        {"same card twice", review_identity(),
         raw_request("[" + change("a", card_a, fence) + "," + change("a", card_a, fence) + "]"), candidate, base,
         "invalid reviewed card fence"},
        {"fence 0", review_identity(), raw_request("[" + change("a", card_a, R"({"revision":0})") + "]"), candidate,
         base, "invalid reviewed card fence"},
        {"fence 2^53 - 1", review_identity(),
         raw_request("[" + change("a", card_a, R"({"revision":9007199254740991})") + "]"), candidate, base, "ok"},
        {"fence 2^53", review_identity(),
         raw_request("[" + change("a", card_a, R"({"revision":9007199254740992})") + "]"), candidate, base,
         "invalid reviewed card fence"},
        {"removal", review_identity(), raw_request("[" + change("gone", "null", fence) + "]", kOp, 3, "de"), candidate,
         base, "ok"},
        {"removal without fence", review_identity(), raw_request("[" + change("gone", "null") + "]"), candidate, base,
         "reviewed removal has no file base"},
        {"removal the base lacks", review_identity(), raw_request("[" + change("zz", "null", fence) + "]"), candidate,
         base, "reviewed removal has no file base"},
        {"removal still held", review_identity(), raw_request("[" + change("a", "null", fence) + "]"), candidate, base,
         "reviewed removal has no file base"},
        {"removal without any base", review_identity(), raw_request("[" + change("gone", "null", fence) + "]"),
         candidate, std::nullopt, "reviewed removal has no file base"},
        {"language changed", review_identity(), raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "de"),
         candidate, base, "review format or language changed"},
        {"basic card in format 1", review_identity(),
         raw_request("[" + change("a", R"({"id":"a","kind":"basic","meaning":{"en":"apple"},"text":"사과"})") + "]",
                     kOp, 1),
         deck_json_text({card_json("a", "apple", true)}), std::nullopt, "review format or language changed"},
        {"basic card in format 2", review_identity(),
         raw_request("[" + change("a", R"({"id":"a","kind":"basic","meaning":{"en":"apple"},"text":"사과"})") + "]",
                     kOp, 2),
         deck_json_text({card_json("a", "apple", true)}, "deck-1", 2), std::nullopt, "ok"},
        {"card the candidate lacks", review_identity(),
         raw_request("[" + change("zz", R"({"id":"zz","kind":"word","meaning":{"en":"apple"},"text":"사과"})") + "]"),
         candidate, base, "this local deck belongs to a different shared deck or account"},
        {"card under another id", review_identity(), raw_request("[" + change("b", card_a) + "]"), candidate, base,
         "reviewed content differs from the held candidate"},
        {"card differs from the candidate", review_identity(),
         raw_request("[" + change("b", R"({"id":"b","kind":"word","meaning":{"en":"plum"},"text":"사과"})") + "]"),
         candidate, base, "reviewed content differs from the held candidate"},
    };
    for (const Case& c : cases) {
        // The row's name is printed on failure, and the loop goes on, so one run shows all the
        // rows that differ.
        EXPECT_EQ(validate(c.identity, c.request, c.candidate, c.base), c.rendered) << c.name;
    }
}

// The request and the deck files are read side by side; with several faults at once the answer
// is still the first fault in the order of the checks.
TEST(ReviewPacket, SeveralFaultsGiveTheFirstInCheckOrder) {
    const std::string a = card_json("a");
    const std::string candidate = deck_json_text({a, card_json("b", "pear")});
    const std::string base = deck_json_text({a, card_json("gone")});
    const std::string card_a = R"({"id":"a","kind":"word","meaning":{"en":"apple"},"text":"사과"})";
    const std::string fence = R"({"revision":1})";
    const std::string ok_request = raw_request("[" + change("a", card_a, fence) + "]");
    // The two names differ only in case, which counts as a clash, so the definitions are at fault
    // on their own account and not because the candidate lacks them.
    const std::string elvish = R"("custom_languages":{"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":"Elvish"},)"
                               R"("x-fw-0123abcd-0123abcd-0123abcd-0123abce":{"name":"ELVISH"}},)";
    struct Case {
        std::string name;
        std::string request;
        std::string candidate;
        std::optional<std::string> base;
        std::string rendered;
    };
    // Read from top to bottom, the rows fix this order: the request's JSON, its encoding, its
    // selection, the candidate, its deck id, the definitions and the base. The last three rows
    // show that changes are checked one after another, not one rule over the whole list: a
    // repeated id loses to a fault in an earlier change and wins over one in a later change.
    const Case cases[] = {
        {"request not JSON, candidate not a deck", "{", "[]", "{}",
         "shared metadata could not be read or saved: EOF while parsing an object at line 1 column 1"},
        {"request spelled otherwise, candidate not a deck", ok_request + " ", "[]", "{}",
         "invalid stored review encoding"},
        {"request with an unknown key, candidate not a deck", R"({"x":1})", "[]", std::nullopt,
         "shared metadata could not be read or saved: unknown field `x`, expected one of `operation_id`, `format`, "
         "`language`, `custom_languages`, `changes`"},
        {"format 4, candidate not a deck", raw_request("[" + change("a", card_a, fence) + "]", kOp, 4), "[]", "{}",
         "invalid reviewed selection"},
        {"candidate of another deck, base not a deck", ok_request, deck_json_text({a}, "deck-2"), "{}",
         "this local deck belongs to a different shared deck or account"},
        {"candidate not a deck, base of another deck", ok_request, "[]", deck_json_text({a}, "deck-2"),
         "invalid reviewed source file"},
        {"bad definitions, base not a deck", raw_request("[" + change("a", card_a, fence) + "]", kOp, 3, "ko", elvish),
         candidate, "{}", "invalid reviewed language definitions"},
        {"a removal without base before a repeated id",
         raw_request("[" + change("gone", "null") + "," + change("a", card_a, fence) + "," +
                     change("a", card_a, fence) + "]"),
         candidate, base, "reviewed removal has no file base"},
        {"a differing card before a repeated id",
         raw_request("[" + change("b", card_a) + "," + change("a", card_a, fence) + "," + change("a", card_a, fence) +
                     "]"),
         candidate, base, "reviewed content differs from the held candidate"},
        {"a repeated id before a differing card",
         raw_request("[" + change("a", card_a, fence) + "," + change("a", card_a, fence) + "," + change("b", card_a) +
                     "]"),
         candidate, base, "invalid reviewed card fence"},
    };
    for (const Case& c : cases) {
        // The identity is always the fixture's valid one, so the competing faults lie in the
        // request and the deck files.
        EXPECT_EQ(validate(review_identity(), c.request, c.candidate, c.base), c.rendered) << c.name;
    }
}

// The limit applies to the card itself, so matching the candidate does not help. At exactly 65,536
// bytes the card passes, and one byte more is refused with the message used for differing content.
TEST(ReviewPacket, ACardOverSixtyFourKibibytesIsRefusedEvenWhenItEqualsTheCandidate) {
    // A word card with a meaning and a note in 16 languages and a romanization sized so that the
    // card's compact JSON is 65,536 bytes plus `extra`.
    auto sized_card = [](std::size_t extra) {
        // Sixteen two-letter codes keep the entries equally long: each takes 2,000 bytes of text
        // and 7 of key and punctuation. With commas and braces one object is 16 * 2,007 + 17 =
        // 32,129 bytes, and the card holds it twice, as meaning and as note.
        const char* languages[] = {"en", "de", "fr", "es", "it", "pt", "nl", "sv",
                                   "da", "fi", "pl", "cs", "ja", "zh", "ru", "tr"};
        std::vector<std::string> entries;
        for (const char* language : languages) {
            entries.push_back(fmt::format(R"("{}":"{}")", language, std::string(2000, 'm')));
        }
        const std::string localized = "{" + fmt::format("{}", fmt::join(entries, ",")) + "}";
        auto card = [&](std::size_t romanization) {
            return fmt::format(R"({{"id":"a","kind":"word","text":"사과","meaning":{},"romanization":"{}","note":{}}})",
                               localized, std::string(romanization, 'r'), localized);
        };
        // Measures the card with an empty romanization and fills up the rest. card(0) is 64,335
        // bytes, with the two Korean syllables counted as 6 bytes of UTF-8, so the romanization
        // gets 1,201 letters for `extra` 0 and 1,202 for 1. The subtraction is unsigned, so the
        // fixed part must stay below the limit if the card's texts are changed.
        const std::size_t shorter = 65'536 + extra - (card(0).size());
        return card(shorter);
    };
    for (auto [extra, rendered] :
         {std::pair{std::size_t{0}, "ok"}, {std::size_t{1}, "reviewed content differs from the held candidate"}}) {
        const std::string candidate = deck_json_text({sized_card(extra)});
        // The deck reader accepts both sizes, so the refusal of the larger card comes from the
        // review's own check and not from an unreadable candidate.
        ASSERT_TRUE(deck_file::read_deck_file(candidate).has_value()) << extra;
        EXPECT_EQ(
            validate(review_identity(), request_bytes(kOp, candidate, {{"a", std::nullopt}}), candidate, std::nullopt),
            rendered)
            << extra;
    }
}

// The deck keeps the order its file was written in, here "en" before "de", while a request must
// have ascending keys. Comparing the cards as text would refuse this request.
TEST(ReviewPacket, TextsKeyedByLanguageInAnotherOrderAreTheSameCard) {
    const std::string candidate =
        deck_json_text({R"({"id":"a","kind":"word","text":"사과","meaning":{"en":"apple","de":"Apfel"}})"});
    // The same card with "de" first and "meaning" before "text", as the encoding check requires.
    const std::string request = raw_request(
        "[" + change("a", R"({"id":"a","kind":"word","meaning":{"de":"Apfel","en":"apple"},"text":"사과"})") + "]");
    EXPECT_EQ(validate(review_identity(), request, candidate, std::nullopt), "ok");
}

// The packet must carry the request, candidate and base texts unchanged, not written anew from the
// parsed decks. The count of 3 at the end is one edit, one addition and one removal. The two empty
// optionals show that validation alone fills in nothing for automatic sharing.
TEST(ReviewPacket, KeepsItsBytesAndCountsItsChanges) {
    const std::string candidate = deck_json_text({card_json("a", "pear"), card_json("b")});
    const std::string base = deck_json_text({card_json("a"), card_json("gone")});
    const std::string request = request_bytes(kOp, candidate, {{"a", 4}, {"b", std::nullopt}, {"gone", 2, true}});
    auto packet = managed::validate_review_payload(review_identity(), request, candidate, base);
    ASSERT_TRUE(packet.has_value()) << packet.error().render();
    EXPECT_EQ(*packet,
              (managed::ReviewPacket{kOp, review_identity(), request, candidate, base, std::nullopt, std::nullopt, 3}));
}

// --- The automatic file policy ---------------------------------------------------------------------

TEST(FileSharingPolicy, ChangedCardsStayInPlaceAndAddedOnesFollowInIdOrder) {
    // Only the base has a description, so finding it in the merged file shows that the merge
    // starts from the base and takes just the reviewed cards from the candidate.
    const std::string base =
        deck_json_text({card_json("a"), card_json("b"), card_json("c")}, "deck-1", 3, R"(,"description":"kept")");
    const std::string candidate = deck_json_text(
        {card_json("z", "zebra"), card_json("a"), card_json("m", "melon"), card_json("b"), card_json("c", "cherry")});
    // The order of the changes, c, z, m, differs from both the candidate's order and the order
    // expected in the result, so neither can be mistaken for the rule.
    auto packet = managed::validate_review_payload(
        review_identity(), request_bytes(kOp, candidate, {{"c", 1}, {"z", std::nullopt}, {"m", std::nullopt}}),
        candidate, base);
    ASSERT_TRUE(packet.has_value()) << packet.error().render();
    auto automatic = managed::check_file_sharing_policy(*packet, kPolicy);
    ASSERT_TRUE(automatic.has_value()) << automatic.error().render();
    EXPECT_EQ(automatic->automatic_policy, kPolicy);
    // c keeps its third place with the new text, and the additions follow as m, z although the
    // candidate has z first. Comparing the whole string also pins the deck's key order and the
    // cards' own spelling.
    EXPECT_EQ(automatic->automatic_file,
              R"({"format":3,"id":"deck-1","title":"Deck","language":"ko","description":"kept","cards":[)" +
                  card_json("a") + "," + card_json("b") + "," + card_json("c", "cherry") + "," +
                  card_json("m", "melon") + "," + card_json("z", "zebra") + "]}");
}

// Each packet here has passed validation as a review, so a refusal can only come from the
// automatic policy.
TEST(FileSharingPolicy, RefusesWhatOnlyAManualReviewMayShare) {
    const std::string base = deck_json_text({card_json("a"), card_json("gone")});
    const std::string candidate = deck_json_text({card_json("a", "pear")});
    // Takes the value at once, so a row whose request does not validate fails while the table is
    // built and not as a policy result.
    auto packet_with = [&](std::vector<ChangeSpec> changes, std::optional<std::string> with_base) {
        return managed::validate_review_payload(review_identity(), request_bytes(kOp, candidate, changes), candidate,
                                                with_base)
            .value();
    };
    // A base just under the size limit and a candidate that adds 100 cards to it: the merged file
    // would pass the limit.
    std::vector<std::string> big;
    // The texts alone come to 8,600 * 900 = 7,740,000 bytes, and the 100 additions bring another
    // 90,000. Both counts must be adjusted together if a card's size changes, since the base has
    // to stay readable while the merge does not.
    for (int i = 0; i < 8'600; ++i) big.push_back(card_json(fmt::format("k{}", i), std::string(900, 'x')));
    const std::string big_base = deck_json_text(big);
    // Makes sure that the base fits by itself; otherwise the case would test an unreadable base
    // instead of an oversized merge.
    ASSERT_TRUE(deck_file::read_deck_file(big_base).has_value());
    std::vector<std::string> added;
    std::vector<ChangeSpec> additions;
    for (int i = 0; i < 100; ++i) {
        added.push_back(card_json(fmt::format("n{}", i), std::string(900, 'n')));
        additions.push_back({fmt::format("n{}", i), std::nullopt});
    }
    // Holds the new cards only. The cards of the base that are missing here are not removals,
    // because the request does not list them, so the merge still contains them.
    const std::string big_candidate = deck_json_text(added);
    auto too_large = managed::validate_review_payload(review_identity(), request_bytes(kOp, big_candidate, additions),
                                                      big_candidate, big_base);
    ASSERT_TRUE(too_large.has_value()) << too_large.error().render();
    // A base of format 1 that takes a basic card: the merge is no valid deck.
    const std::string format1_base = deck_json_text({card_json("a")}, "deck-1", 1);
    // The candidate is format 3, where a basic card is allowed, and the request is sent as format
    // 2, which allows it too. Validation therefore passes, and the conflict appears only once the
    // card is put into the format 1 base.
    const std::string format3_candidate = deck_json_text({card_json("a"), card_json("n", "new", true)});
    auto invalid_merge = managed::validate_review_payload(
        review_identity(), request_bytes(kOp, format3_candidate, {{"n", std::nullopt}}, 2), format3_candidate,
        format1_base);
    ASSERT_TRUE(invalid_merge.has_value()) << invalid_merge.error().render();

    struct Case {
        std::string name;
        managed::ReviewPacket packet;
        std::string policy;
        std::string rendered;
    };
    // A policy that is no UUID has its own message. The upper-case and the nil one get the message
    // of a missing base although their base is present, so that text alone does not tell which
    // condition failed. The two merge failures, too large and not a deck, share one answer, which
    // sends the change to manual review.
    const Case cases[] = {
        {"accepted", packet_with({{"a", 1}}, base), kPolicy, "ok"},
        {"policy not a UUID", packet_with({{"a", 1}}, base), "policy", "invalid file sharing policy"},
        {"policy in upper case", packet_with({{"a", 1}}, base), "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3",
         "automatic file changes require their exact base"},
        {"nil policy", packet_with({{"a", 1}}, base), "00000000-0000-0000-0000-000000000000",
         "automatic file changes require their exact base"},
        {"no base", packet_with({{"a", std::nullopt}}, std::nullopt), kPolicy,
         "automatic file changes require their exact base"},
        {"a removal", packet_with({{"a", 1}, {"gone", 1, true}}, base), kPolicy,
         "automatic file changes cannot remove cards"},
        {"merged file too large", *too_large, kPolicy, "these changes need a manual file review"},
        {"merged file not a deck", *invalid_merge, kPolicy, "these changes need a manual file review"},
    };
    for (const Case& c : cases) {
        // Only the message is compared here; the content of an accepted merge is checked in the
        // test before this one.
        EXPECT_EQ(outcome(managed::check_file_sharing_policy(c.packet, c.policy)), c.rendered) << c.name;
    }
}

}  // namespace
