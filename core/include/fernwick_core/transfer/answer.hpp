// Reading a deck out of a chat assistant's pasted answer. The answer is walked line by line;
// fenced code blocks (``` or ~~~) and lines that begin with "{" start JSON objects, which are
// scanned byte by byte without building a tree. An object with a top-level "cards" key and a
// "title", "language" or "format" key is a candidate; only candidates are parsed and checked as
// deck files, and at most 16 of them.
//
// Pure functions of their inputs: no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/check.hpp"

namespace fernwick_core::transfer {

/// The longest answer that is read: 8 MiB.
inline constexpr std::size_t max_answer_bytes = 8'388'608;
/// The most deck-like objects one answer may hold.
inline constexpr std::size_t max_answer_candidates = 16;

/// Where a scan from an opening "{" ended, and what it saw at the object's top level.
struct ObjectScan {
    std::size_t end = 0;  // just after the closing bracket, or the end of the region
    bool closed = false;
    bool deck_like = false;  // a "cards" key and a "title", "language" or "format" key
};

/// Scans the object whose "{" is at `start` of `region`, counting brackets of both kinds and
/// skipping strings, up to the end of the region at the latest.
ObjectScan scan_json_object(std::string_view region, std::size_t start);

/// One deck-like object of the answer: its exact text and whether it (and its fence) closed.
struct DeckCandidate {
    std::string_view text;
    bool complete = false;
    bool operator==(const DeckCandidate&) const = default;
};

/// The deck-like objects of the answer in order, at most max_answer_candidates + 1 (the scan
/// stops at the first one too many). The views point into `answer`.
std::vector<DeckCandidate> find_deck_candidates(std::string_view answer);

/// A candidate that passed every check.
struct FoundDeck {
    std::string title;
    std::uint32_t cards = 0;
    std::string text;
    bool operator==(const FoundDeck&) const = default;
};

enum class AnswerKind { deck, choose, no_deck, cut_off, syntax, too_many, too_large, invalid };

/// "deck", "choose", "no-deck", "cut-off", "syntax", "too-many", "too-large", "invalid".
std::string_view answer_kind_name(AnswerKind kind);

struct AssistantAnswer {
    AnswerKind kind = AnswerKind::no_deck;
    std::vector<FoundDeck> decks;         // one for "deck", two or more for "choose"
    std::vector<check::Problem> problems;  // for "invalid": the failing candidate's findings
    bool operator==(const AssistantAnswer&) const = default;
};

/// Finds, checks and reads the decks in a pasted answer.
AssistantAnswer read_assistant_answer(std::string_view answer);

}  // namespace fernwick_core::transfer
