// The views written for the interface: exact bytes, keys in their fixed order, unset values as
// null, and findings without code or count.
#include "fernwick/views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fernwick_core/json_value.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
namespace check = fernwick_core::check;
namespace model = fernwick_core::model;

fernwick_core::text::Text txt(std::string_view s) {
    return fernwick_core::text::Text::make(s).value();
}
fernwick_core::lang::Lang tag(std::string_view s) {
    return fernwick_core::lang::parse_language_tag(s).value();
}

// CardEntryAndDeckView spells out this card's JSON, so a field set here changes its expected
// string too.
model::Card basic_card() {
    model::Card card;
    card.id = model::validate_id("c1").value();
    card.kind = model::Kind::basic;
    card.text = txt("Q");
    card.meaning = fernwick_core::lang::Localized::from_entries({{tag("en"), txt("A")}}).value();
    return card;
}

// Leaves answer_languages, purpose, description, custom_languages, reverse, languages and warnings
// as constructed, so the tests see how unset members are written. The quotes in the title are
// there to be escaped.
DeckSummary bare_summary() {
    DeckSummary summary;
    summary.id = model::validate_id("d").value();
    summary.title = txt("Deck \"one\"");
    summary.language = tag("ko");
    summary.language_revision = std::string(64, 'a');
    summary.file = "sub/d.json";
    summary.cards = 2;
    summary.due = 1;
    summary.fresh = 1;
    return summary;
}

// Gives `write` a writer over a local string and returns that string, so a test can compare a view
// byte for byte.
template <class Write>
std::string written(Write&& write) {
    std::string text;
    json::Writer writer(text);
    write(writer);
    return text;
}

TEST(Views, DeckSummaryKeepsEveryKeyWithNullsForUnsetValues) {
    const auto bare = bare_summary();
    // Unset optional members become null, while empty containers become {} or []. The literal is
    // cut around the revision because its 64 letters are computed; they must match those in
    // bare_summary.
    const std::string expected_bare =
        R"({"id":"d","title":"Deck \"one\"","language":"ko","answer_languages":null,"purpose":null,)"
        R"("custom_languages":{},"language_revision":")" +
        std::string(64, 'a') +
        R"(","description":null,"file":"sub/d.json","cards":2,"due":1,"fresh":1,"reverse":false,"languages":[],)"
        R"("warnings":[]})";
    EXPECT_EQ(written([&](auto& w) { write_deck_summary(w, bare); }), expected_bare);
    EXPECT_EQ(written([&](auto& w) { write_deck_summary(w, bare); }), expected_bare);  // byte-identical again

    auto full = bare;
    // One tag serves as an answer language and as a key of custom_languages, so it is written both
    // as an array item and as an object key.
    const auto custom = tag("x-fw-00000001-00000000-00000000-00000000");
    full.answer_languages = std::vector{tag("en"), custom};
    full.purpose = model::DeckPurpose::language;
    full.custom_languages.emplace(custom, fernwick_core::lang::Definition{txt("Elvish")});
    full.description = txt("Words");
    full.reverse = true;
    // Not in alphabetical order, so a writer that sorted the languages would fail.
    full.languages = {tag("en"), tag("de")};
    // make takes severity, path and message, so the code is set afterwards. The other warning
    // stays without one and must be written with no "code" key.
    auto hint = check::Problem::make(check::Severity::hint, "cards[0].meaning", "add German");
    hint.code = check::ProblemCode::missing_translation;
    full.warnings = {check::Problem::make(check::Severity::warning, "cards[0]", "long"), hint};
    EXPECT_EQ(
        written([&](auto& w) { write_deck_summary(w, full); }),
        R"({"id":"d","title":"Deck \"one\"","language":"ko",)"
        R"("answer_languages":["en","x-fw-00000001-00000000-00000000-00000000"],"purpose":"language",)"
        R"("custom_languages":{"x-fw-00000001-00000000-00000000-00000000":{"name":"Elvish"}},)"
        R"("language_revision":")" +
            std::string(64, 'a') +
            R"(","description":"Words","file":"sub/d.json","cards":2,"due":1,"fresh":1,"reverse":true,)"
            R"("languages":["en","de"],"warnings":[{"severity":"warning","path":"cards[0]","message":"long"},)"
            R"({"severity":"hint","path":"cards[0].meaning","message":"add German","code":"missing_translation"}]})");
}

TEST(Views, CardEntryAndDeckView) {
    // Without progress the entry still gets a progress object: stage "new", due_at null and zero
    // counts.
    CardEntry fresh{basic_card(), "0123456789abcdef", fernwick_core::progress::Direction::Forward, {}};
    // A negative due time must keep its sign. Revision and direction differ from the first entry,
    // so the end of the deck view can match only this one.
    CardEntry studied{basic_card(), "fedcba9876543210", fernwick_core::progress::Direction::Reverse,
                      CardProgress{fernwick_core::progress::Stage::Review, -86'400'000, 4, 1}};
    const std::string card = R"({"id":"c1","kind":"basic","text":"Q","meaning":{"en":"A"}})";
    EXPECT_EQ(written([&](auto& w) { write_card_entry(w, fresh); }),
              R"({"card":)" + card +
                  R"(,"revision":"0123456789abcdef","direction":"forward",)"
                  R"("progress":{"stage":"new","due_at":null,"reviews":0,"lapses":0}})");
    const std::vector<CardEntry> entries{fresh, studied};
    const auto view = written([&](auto& w) { write_deck_view(w, bare_summary(), entries); });
    // Only the two ends are compared: the summary has to come first, and the studied entry, given
    // last, has to close the list.
    EXPECT_TRUE(view.starts_with(R"({"summary":{"id":"d",)")) << view;
    EXPECT_TRUE(view.ends_with(R"(,"revision":"fedcba9876543210","direction":"reverse",)"
                               R"("progress":{"stage":"review","due_at":-86400000,"reviews":4,"lapses":1}}]})"))
        << view;
}

TEST(Views, ProblemsInAValueLeaveOutUnsetCodeAndCount) {
    auto summary = check::Problem::make(check::Severity::warning, "", "and 3 more like these");
    summary.code = check::ProblemCode::truncated;
    summary.omitted = 3;
    const std::vector<check::Problem> problems{check::Problem::make(check::Severity::error, "cards[3].meaning", "bad"),
                                               summary};
    auto error = json::Value::object();
    error["code"] = "invalid";
    // These keys come out alphabetically (code, message, omitted, path, severity), unlike the
    // writer's severity, path, message, code. An empty path is still written.
    put_problems(error, "problems", problems);
    EXPECT_EQ(json::to_text(error),
              R"({"code":"invalid","problems":[{"message":"bad","path":"cards[3].meaning","severity":"error"},)"
              R"({"code":"truncated","message":"and 3 more like these","omitted":3,"path":"","severity":"warning"}]})");

    auto empty = json::Value::object();
    // An empty list still puts its key, with [] as the value.
    put_problems(empty, "warnings", {});
    EXPECT_EQ(json::to_text(empty), R"({"warnings":[]})");
}

}  // namespace
}  // namespace fernwick
