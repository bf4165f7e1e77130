/*
 * Checks the arguments of a live store request against limits on size, range and format, and
 * converts between bytes and Base64 text. check_request_arguments picks the checks by the kind of
 * request, and larger checks are built from smaller ones, from text to key to document. The first
 * failure ends a check, and each failure gives the same kStorageError, so a caller cannot tell
 * which argument was refused. Nothing here keeps state or touches storage.
 */
#include "fernwick/live/live_checks.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "fernwick_core/json_value.hpp"

namespace fernwick::live_store {

namespace {

Checked fail() { return std::unexpected(kStorageError); }

// An absent text passes, but one that is present must meet the full rule, so a present empty
// string fails.
Checked check_optional_text(const std::optional<std::string>& text) {
    return text ? check_live_text(*text) : Checked{};
}

// The value of each Base64 character, or -1.
constexpr std::array<int, 256> base64_values() {
    std::array<int, 256> values{};
    // Zero cannot mark an invalid character because it is the value of 'A'. The padding sign '='
    // also stays at -1 and is handled by the decoder itself.
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
}

}  // namespace

// Accepts 1 to kLiveTextLimit bytes, both ends included. The size counts bytes, not characters,
// and a zero byte is refused wherever it stands.
Checked check_live_text(std::string_view text) {
    if (text.empty() || text.size() > kLiveTextLimit) return fail();
    if (text.find('\0') != std::string_view::npos) return fail();
    return {};
}

Checked check_live_key(const Key& key) {
    // The list holds pointers so that the strings are not copied for the loop.
    for (const std::string* text : {&key.account, &key.instance, &key.document}) {
        if (auto checked = check_live_text(*text); !checked) return checked;
    }
    return {};
}

// The generation and the whole recovery part may be absent, but a recovery that is present needs a
// valid allocation.
Checked check_live_document(const Document& document) {
    if (auto checked = check_live_key(document.key); !checked) return checked;
    if (auto checked = check_optional_text(document.generation); !checked) return checked;
    if (auto checked = check_live_text(document.allocation); !checked) return checked;
    // Decoded only to prove that the text is well formed and within the limit; the bytes are
    // thrown away. An empty base passes, since it decodes to zero bytes.
    if (!decode_bounded_base64(document.base, kDocumentBaseLimit)) return fail();
    if (document.recovery) {
        if (auto checked = check_live_text(document.recovery->allocation); !checked) return checked;
        if (auto checked = check_optional_text(document.recovery->code); !checked) return checked;
        if (auto checked = check_optional_text(document.recovery->generation); !checked) return checked;
    }
    return {};
}

// Here `base` is held to the rule for plain text, so unlike the base of a document it may not be
// empty and is not decoded.
Checked check_command_input(const CommandInput& input) {
    for (const std::string* text : {&input.operation, &input.generation, &input.base}) {
        if (auto checked = check_live_text(*text); !checked) return checked;
    }
    if (!input.intent.is_object()) return fail();
    // The limit applies to the intent as serialized here, so the spacing of any text it was parsed
    // from does not count.
    if (fernwick_core::json::to_text(input.intent).size() > kIntentLimit) return fail();
    return {};
}

// Both 0 and kLatestLiveTime itself are accepted.
Checked check_live_time(std::int64_t time) {
    if (time < 0 || time > kLatestLiveTime) return fail();
    return {};
}

// Sequence numbers start at 1, so 0 is refused. An empty list passes, and neither order nor
// duplicates are looked at.
Checked check_live_seqs(std::span<const std::int64_t> seqs) {
    if (seqs.size() > kSeqListLimit) return fail();
    if (std::ranges::any_of(seqs, [](std::int64_t seq) { return seq < 1 || seq > kLatestLiveTime; })) return fail();
    return {};
}

// Names one pending slot: row and field are required, while the language may be absent.
Checked check_pending_slot(std::string_view row, std::string_view field, const std::optional<std::string>& language) {
    if (auto checked = check_live_text(row); !checked) return checked;
    if (auto checked = check_live_text(field); !checked) return checked;
    return check_optional_text(language);
}

namespace {

// Runs the checks in order; the first failure is the result.
template <class... Checks>
Checked in_order(Checks&&... checks) {
    // A default result means success. The fold calls the next check only while the result is still
    // a success, which is why callers pass lambdas rather than finished results: after a failure
    // the later, possibly costly, checks do not run.
    Checked result;
    ((result ? (result = checks(), 0) : 0), ...);
    return result;
}

// The limit counts decoded bytes, not characters of text.
Checked check_base64(std::string_view bytes, std::size_t limit) {
    return decode_bounded_base64(bytes, limit) ? Checked{} : fail();
}

// Joins the lambdas into one visitor. A request kind that none of them accepts stops the build, so
// a new kind cannot go unchecked by accident.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Looks only at the arguments themselves and never at what is stored, so passing says nothing
// about whether a key, draft or operation exists.
Checked check_request_arguments(const Request& request) {
    using R = Request;
    return std::visit(
        Overloaded{
            [](const R::Instances& r) { return check_live_text(r.account); },
            [](const R::PutInstance& r) {
                const Instance& i = r.instance;
                return in_order([&] { return check_live_text(i.account); }, [&] { return check_live_text(i.id); },
                                [&] { return check_live_text(i.proof); }, [&] { return check_live_time(i.created); });
            },
            [](const R::Load& r) { return check_live_key(r.key); },
            [](const R::PutDocument& r) { return check_live_document(r.document); },
            [](const R::Append& r) {
                // Any kind other than local gets the remote limit.
                const auto limit = r.kind == RowKind::local ? kLocalRowLimit : kRemoteRowLimit;
                return in_order([&] { return check_live_key(r.key); },
                                [&] { return check_optional_text(r.generation); },
                                [&] { return check_base64(r.bytes, limit); });
            },
            [](const R::Acknowledge& r) {
                return in_order([&] { return check_live_seqs(r.seqs); }, [&] { return check_live_text(r.revision); });
            },
            [](const R::Compact& r) {
                return in_order([&] { return check_live_document(r.document); },
                                [&] { return check_live_seqs(r.seqs); });
            },
            [](const R::AddCommand& r) {
                return in_order([&] { return check_live_key(r.key); }, [&] { return check_command_input(r.command); },
                                [&] { return check_live_time(r.created); });
            },
            [](const R::SettleCommand& r) { return check_live_text(r.operation); },
            [](const R::Rebuild& r) {
                return in_order([&] { return check_live_document(r.document); },
                                [&] { return check_live_time(r.created); },
                                [&] { return r.drafts.size() <= kRebuildDraftLimit ? Checked{} : fail(); });
            },
            [](const R::Drafts& r) {
                return in_order([&] { return check_live_text(r.account); },
                                [&] { return check_optional_text(r.document); });
            },
            [](const R::Keep& r) {
                return in_order([&] { return check_live_text(r.account); }, [&] { return check_live_text(r.document); },
                                [&] { return check_live_time(r.created); });
            },
            [](const R::UpdateDraft& r) {
                return in_order([&] { return check_live_text(r.draft.id); },
                                [&] { return check_optional_text(r.draft.input.code); });
            },
            [](const R::Dismiss& r) { return check_live_text(r.id); },
            [](const R::Unsent& r) { return check_live_text(r.account); },
            [](const R::DeckUnsent& r) {
                return in_order([&] { return check_live_text(r.account); }, [&] { return check_live_text(r.deck); });
            },
            [](const R::WithUnsent& r) {
                return in_order([&] { return check_live_text(r.account); }, [&] { return check_live_text(r.instance); });
            },
            [](const R::ClearAccount& r) { return check_live_text(r.account); },
            [](const R::PutPending& r) {
                const Pending& p = r.pending;
                return in_order([&] { return check_live_key(p.key); }, [&] { return check_live_text(p.generation); },
                                [&] { return check_pending_slot(p.row, p.field, p.language); },
                                [&] { return check_live_time(p.updated); });
            },
            [](const R::MovePending& r) {
                return in_order([&] { return check_live_key(r.key); }, [&] { return check_live_text(r.generation); },
                                [&] { return check_pending_slot(r.row, r.field, r.language); },
                                [&] { return check_base64(r.bytes, kLocalRowLimit); });
            },
            [](const R::DropPending& r) {
                return in_order([&] { return check_live_key(r.key); },
                                [&] { return check_pending_slot(r.row, r.field, r.language); });
            },
            [](const R::KeepPending& r) {
                return in_order([&] { return check_live_key(r.key); },
                                [&] { return check_pending_slot(r.row, r.field, r.language); },
                                [&] { return check_live_time(r.created); });
            },
        },
        request.method);
}

// Strict decoding: line breaks, spaces, missing padding and characters outside the standard
// alphabet all give no value. "TWE=" decodes to "Ma" and "TQ==" to "M", but "TR==" is refused
// because R leaves a set bit in the part that the padding drops. Empty text gives an empty string,
// which is not a failure.
std::optional<std::string> decode_bounded_base64(std::string_view text, std::size_t limit) {
    static constexpr auto values = base64_values();
    // Refuses oversized text before anything is allocated. The bound is rounded up to whole
    // groups: a limit of 4 bytes allows 4 * ((4 + 2) / 3) = 8 characters.
    if (text.size() > 4 * ((limit + 2) / 3) || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters by now, so looking at the second to
    // last is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(text[at + i]);
            int value = values[c];
            // Padding counts only at the very end of the last group. With two signs, positions 2
            // and 3 may hold '='; anywhere else its table value of -1 refuses the text.
            if (c == '=' && last && i >= 4 - padding) {
                value = 0;
            } else if (value < 0) {
                return std::nullopt;
            }
            // Four values of 6 bits fill the low 24 bits, the first character highest.
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The last group yields 2 bytes with one padding sign and 1 byte with two.
        const std::size_t kept = last ? 3 - padding : 3;
        // The bits the padding stands in for must be zero, so that each byte string has one text.
        if (last && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
        for (std::size_t i = 0; i < kept; ++i) {
            // Takes the bytes from the top down, with shifts of 16, 8 and 0.
            bytes.push_back(static_cast<char>(group >> (16 - 8 * i) & 0xFF));
        }
    }
    // Still needed after the early bound: with a limit of 4, eight characters pass there but can
    // hold 6 bytes.
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

// Writes the one padded form that decode_bounded_base64 accepts for these bytes. It applies no
// limit of its own.
std::string encode_live_base64(std::string_view bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Filling with '=' up front means the tail only overwrites what it needs and the padding is
    // already there. Four bytes give (4 + 2) / 3 * 4 = 8 characters.
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    std::size_t out = 0;
    std::size_t at = 0;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into the rest of
    // the group.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
        text[out++] = alphabet[group >> 18 & 63];
        text[out++] = alphabet[group >> 12 & 63];
        text[out++] = alphabet[group >> 6 & 63];
        text[out++] = alphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - at; rest > 0) {
        // One byte left over gives two characters and two signs, so "M" becomes "TQ=="; two bytes
        // give three characters and one sign.
        const std::uint32_t group = byte(at) << 16 | (rest == 2 ? byte(at + 1) << 8 : 0);
        text[out++] = alphabet[group >> 18 & 63];
        text[out++] = alphabet[group >> 12 & 63];
        if (rest == 2) text[out] = alphabet[group >> 6 & 63];
    }
    return text;
}

}  // namespace fernwick::live_store
