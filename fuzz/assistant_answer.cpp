// Feeds arbitrary bytes to the assistant-answer scan. Checks that nothing crashes and that what it
// reports holds together: every candidate is a slice of the answer starting at "{", at most one
// candidate too many is collected, and the outcome carries exactly the decks or problems its kind
// promises.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "fernwick_core/transfer/answer.hpp"

namespace transfer = fernwick_core::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const auto candidates = transfer::find_deck_candidates(answer);
    if (candidates.size() > transfer::max_answer_candidates + 1) std::abort();
    const std::less<const char*> before;
    for (const auto& candidate : candidates) {
        if (candidate.text.empty() || candidate.text.front() != '{') std::abort();
        if (before(candidate.text.data(), answer.data()) ||
            before(answer.data() + answer.size(), candidate.text.data() + candidate.text.size())) {
            std::abort();
        }
    }
    const auto result = transfer::read_assistant_answer(answer);
    using Kind = transfer::AnswerKind;
    const bool decks_fit = result.kind == Kind::deck     ? result.decks.size() == 1
                           : result.kind == Kind::choose ? result.decks.size() >= 2
                                                         : result.decks.empty();
    const bool problems_fit = (result.kind == Kind::invalid) == !result.problems.empty();
    if (!decks_fit || !problems_fit) std::abort();
    return 0;
}
