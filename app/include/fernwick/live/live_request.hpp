// One live store request as the storage thread runs it: `Request`, one alternative per method, in
// the order of the method table (the alternative's index is the method's position), and
// `parse_live_store_request`, which turns a method name and the page's `args` into it.
//
// Decoding checks shapes, types and counts only; lengths, ranges and contents are checked when
// the request runs (live_checks.hpp). `args` must be an array; an array of exactly one element is
// replaced by that element, once, before anything else; its compact JSON text may be at most
// 8,388,608 bytes. Every refusal is the one storage error, whatever its cause.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick/live/live_records.hpp"

namespace fernwick::live_store {

// The largest compact JSON text of a request's arguments.
inline constexpr std::size_t kArgumentsLimit = 8'388'608;

struct Request {
    struct Instances { std::string account; };
    struct PutInstance { Instance instance; };
    struct Load { Key key; };
    struct PutDocument { Document document; };
    struct Append { Key key; std::optional<std::string> generation; RowKind kind; std::string bytes; };
    struct Acknowledge { std::vector<std::int64_t> seqs; std::string revision; };
    struct Compact { Document document; std::vector<std::int64_t> seqs; };
    struct AddCommand { Key key; CommandInput command; std::int64_t created; };
    struct SettleCommand { std::string operation; };
    struct Rebuild { Document document; std::vector<DraftInput> drafts; std::int64_t created; };
    struct Drafts { std::string account; std::optional<std::string> document; };
    struct Keep { std::string account; std::string document; DraftInput draft; std::int64_t created; };
    struct UpdateDraft { Draft draft; };
    struct Dismiss { std::string id; };
    struct Unsent { std::string account; };
    struct DeckUnsent { std::string account; std::string deck; };
    struct WithUnsent { std::string account; std::string instance; };
    struct ClearAccount { std::string account; };
    struct PutPending { Pending pending; };
    struct MovePending {
        Key key; std::string generation; std::string row; std::string field;
        std::optional<std::string> language; std::string bytes;
    };
    struct DropPending { Key key; std::string row; std::string field; std::optional<std::string> language; };
    struct KeepPending {
        Key key; std::string row; std::string field; std::optional<std::string> language;
        DraftInput draft; std::int64_t created;
    };

    std::variant<Instances, PutInstance, Load, PutDocument, Append, Acknowledge, Compact, AddCommand, SettleCommand,
                 Rebuild, Drafts, Keep, UpdateDraft, Dismiss, Unsent, DeckUnsent, WithUnsent, ClearAccount, PutPending,
                 MovePending, DropPending, KeepPending>
        method;
};

// The method names, by alternative index.
inline constexpr std::string_view kMethodNames[] = {
    "instances", "putInstance", "load", "putDocument", "append", "acknowledge", "compact", "addCommand",
    "settleCommand", "rebuild", "drafts", "keep", "updateDraft", "dismiss", "unsent", "deckUnsent",
    "withUnsent", "clearAccount", "putPending", "movePending", "dropPending", "keepPending"};

// The records read from their JSON forms, by the rules requests and stored texts share; none when
// the value does not have the record's shape. A stored command also needs "after" and "created".
std::optional<Instance> instance_from_value(const fernwick_core::json::Value& value);
std::optional<Document> document_from_value(const fernwick_core::json::Value& value);
std::optional<Command> command_from_value(const fernwick_core::json::Value& value);
std::optional<Pending> pending_from_value(const fernwick_core::json::Value& value);
std::optional<Draft> draft_from_value(const fernwick_core::json::Value& value);

std::expected<Request, FixedCommandError> parse_live_store_request(std::string_view method,
                                                                   fernwick_core::json::Value args);

}  // namespace fernwick::live_store
