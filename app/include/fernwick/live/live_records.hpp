// The records of the live store as the page sends them, and the fixed answers the live store gives
// instead of any detail of a failure.
//
// - `Key`: the account, the editing instance and the document (a shared deck's id, "/" and a
//   card's id) that a live document is kept under.
// - `Instance`, `Document` with its `Recovery`, `CommandInput`, `Pending` with its
//   `LanguageSeed`, `DraftInput` and `Draft`: the records of the methods, field by field in the
//   order the page sends their array forms.
// - The fixed pairs: "storage" for every failure whose cause the page must not learn, and the
//   few codes the page tells apart.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"

namespace fernwick::live_store {

inline constexpr FixedCommandError kStorageError{"storage", "Changes could not be saved on this device."};
inline constexpr FixedCommandError kGenerationMismatch{"generation-mismatch",
                                                       "The document has moved to another generation."};
inline constexpr FixedCommandError kDraftsFull{"drafts-full", "Drafts kept on this device have reached their bound."};
inline constexpr FixedCommandError kStalePage{"stale-page", "This page no longer owns its live storage requests."};
inline constexpr FixedCommandError kPermissionDenied{"permission-denied",
                                                     "You no longer have permission to edit this deck."};
inline constexpr FixedCommandError kLeavingDeck{"leaving-deck",
                                                "Sharing is ending for this deck. New changes have not been saved."};
inline constexpr FixedCommandError kReviewPending{
    "review-pending", "Reviewed changes are awaiting confirmation. New changes have not been saved."};

struct Key {
    std::string account;
    std::string instance;
    std::string document;
    bool operator==(const Key&) const = default;
};

struct Instance {
    std::string account;
    std::string id;
    std::string proof;
    bool registered = false;
    std::int64_t created = 0;
    bool operator==(const Instance&) const = default;
};

enum class RecoveryWhy : std::uint8_t { refused, generation, collision };

struct Recovery {
    std::string allocation;
    RecoveryWhy why = RecoveryWhy::refused;
    std::optional<std::string> code;
    std::optional<std::string> generation;
    bool operator==(const Recovery&) const = default;
};

struct Document {
    Key key;
    std::optional<std::string> generation;
    std::string allocation;
    std::optional<std::uint32_t> replica;
    std::string base;  // Base64 of the document's base state, kept as text
    std::optional<Recovery> recovery;
    bool operator==(const Document&) const = default;
};

enum class RowKind : std::uint8_t { local, remote };

struct CommandInput {
    std::string operation;
    std::string generation;
    std::string base;
    fernwick_core::json::Value intent;  // kept as sent; only an object is stored
    bool operator==(const CommandInput&) const = default;
};

struct LanguageSeed {
    std::string initial;
    std::optional<fernwick_core::lang::Definition> definition;
    bool keep = false;
    bool accepted = false;
    bool operator==(const LanguageSeed&) const = default;
};

struct Pending {
    Key key;
    std::string generation;
    std::string row;
    std::string field;
    std::optional<std::string> language;
    std::string text;
    std::int64_t updated = 0;
    std::optional<LanguageSeed> seed;
    bool operator==(const Pending&) const = default;
};

// A stored command: the input as the page gave it, the highest seq of the key's rows when it was
// added, and the page's time stamp.
struct Command {
    Key key;
    CommandInput input;
    std::int64_t after = 0;
    std::int64_t created = 0;
    bool operator==(const Command&) const = default;
};

enum class DraftReason : std::uint8_t { refused, conflict, generation, withheld };

struct DraftInput {
    std::optional<std::string> generation;
    std::string leaf;
    std::string text;
    std::string base;
    std::optional<std::string> server;
    DraftReason reason = DraftReason::refused;
    std::optional<std::string> code;
    bool automatic = false;
    bool operator==(const DraftInput&) const = default;
};

struct Draft {
    std::string id;
    std::string account;
    std::string document;
    DraftInput input;
    std::int64_t created = 0;
    bool operator==(const Draft&) const = default;
};

}  // namespace fernwick::live_store
