/*
 * Turns the JSON arguments of a named live store call into a typed Request, and decodes single
 * records for the *_from_value functions. parse_live_store_request unwraps a lone argument, checks
 * the size, finds the method's index in kMethodNames and hands both to decode, which picks a
 * Request alternative by that index. Small readers for strings, numbers, flags and names are
 * combined into readers for records, and a failure at any depth travels up as an empty Read.
 * Several records are read in two shapes, an array with fields by position or an object with
 * fields by name. The readers share no mutable state, so the coupling to watch is order: names
 * arrays against enumerators, kMethodNames against the case numbers.
 */
#include "fernwick/live/live_request.hpp"

#include <array>
#include <limits>
#include <utility>

#include "fernwick_core/deck_json.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;

// Each reader gives the decoded value, or none when the JSON does not have the required shape.
template <class T>
using Read = std::optional<T>;

// The type is checked before get, so a number or a boolean is refused here and not converted. An
// empty string passes.
Read<std::string> text(const Value& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// A string, or none for null; the outer none is a failure.
Read<std::optional<std::string>> optional_text(const Value& value) {
    // The inner optional is built explicitly: a bare std::nullopt here would make the outer
    // optional empty and turn a permitted null into a failure.
    if (value.is_null()) return std::optional<std::string>();
    auto read = text(value);
    if (!read) return std::nullopt;
    return std::optional<std::string>(std::move(*read));
}

// A number written without fraction and exponent that fits in signed 64 bits.
Read<std::int64_t> integer(const Value& value) {
    // Unsigned values are taken first because they need the upper bound check: 9223372036854775807
    // passes, 9223372036854775808 is refused where a plain cast would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Reached by negative and other signed integers, which already fit. A value such as 3.0 is a
    // floating point number and falls through to the failure below.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Strict: 0, 1, "true" and null are refused.
Read<bool> boolean(const Value& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

// One bad element fails the whole list, so a caller can't act on part of it. Order and duplicates
// are kept, and an empty array gives an empty list.
Read<std::vector<std::int64_t>> integer_list(const Value& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto read = integer(element);
        if (!read) return std::nullopt;
        list.push_back(*read);
    }
    return list;
}

// An enumeration: its name as a string, or an object whose one member is the name with null or an
// empty object.
template <class E, std::size_t N>
Read<E> enumeration(const Value& value, const std::array<std::string_view, N>& names) {
    std::string_view name;
    // Owns the text that name points to in the string case. It is declared outside the branch so
    // that the view is still valid in the search loop.
    std::string held;
    if (value.is_string()) {
        held = value.get<std::string>();
        name = held;
    } else if (value.is_object() && value.size() == 1) {
        const auto member = value.begin();
        // The member may carry no payload: {"local": null} and {"local": {}} both read as "local",
        // while {"local": 1} is refused.
        const bool empty = member.value().is_null() || (member.value().is_object() && member.value().empty());
        if (!empty) return std::nullopt;
        name = member.key();
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < N; ++i) {
        // The position in names becomes the enumerator's value, so E must number its enumerators
        // from 0 in the same order as the array. With kDraftReasonNames, "conflict" is found at i
        // = 1 and gives the DraftReason of value 1. The comparison is exact, letter case included.
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The order of these three arrays is part of their meaning, as enumeration casts the index found
// to the enumerator. A new name has to go in at the position of its enumerator.
constexpr std::array<std::string_view, 2> kRowKinds = {"local", "remote"};
constexpr std::array<std::string_view, 3> kRecoveryWhyNames = {"refused", "generation", "collision"};
constexpr std::array<std::string_view, 4> kDraftReasonNames = {"refused", "conflict", "generation", "withheld"};

// The member of an object: none when it is missing.
const Value* member(const Value& object, std::string_view key) {
    // The lookup leaves the object as it is. The pointer returned refers into the object, so it
    // holds only as long as that object lives and is not changed.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A required member read by `reader`.
template <class Reader>
auto required(const Value& object, std::string_view key, Reader reader) -> decltype(reader(object)) {
    // Only a missing member fails here. A null that is present goes on to the reader, which
    // decides: text refuses it, any accepts it.
    const Value* found = member(object, key);
    if (found == nullptr) return std::nullopt;
    return reader(*found);
}

// An optional member: missing or null is none.
template <class Reader>
auto optional_member(const Value& object, std::string_view key, Reader reader)
    -> Read<std::optional<typename decltype(reader(object))::value_type>> {
    using T = typename decltype(reader(object))::value_type;
    const Value* found = member(object, key);
    // Success with nothing in it, which differs from the std::nullopt below: a member that is
    // present with the wrong type still fails the whole record and is not treated as absent.
    if (found == nullptr || found->is_null()) return std::optional<T>();
    auto read = reader(*found);
    if (!read) return std::nullopt;
    return std::optional<T>(std::move(*read));
}

// The counterpart of optional_member for a value that is already at hand, such as an array
// element: null gives an empty inner optional, and anything else must satisfy the reader.
template <class Reader>
auto nullable(const Value& value, Reader reader) -> Read<std::optional<typename decltype(reader(value))::value_type>> {
    using T = typename decltype(reader(value))::value_type;
    if (value.is_null()) return std::optional<T>();
    auto read = reader(value);
    if (!read) return std::nullopt;
    return std::optional<T>(std::move(*read));
}

// Unwraps every field read, failing on the first missing one.
#define LIVE_READ(target, expression)          \
    auto target##_read = (expression);         \
    if (!target##_read) return std::nullopt;   \
    auto target = std::move(*target##_read)

// Reads the three key parts from an object that the caller has already checked to be one.
// Documents, pending entries and commands carry these members beside their own, so other members
// are ignored here.
Read<Key> key_members(const Value& object) {
    LIVE_READ(account, required(object, "account", text));
    LIVE_READ(instance, required(object, "instance", text));
    LIVE_READ(document, required(object, "document", text));
    return Key{std::move(account), std::move(instance), std::move(document)};
}

// Accepts ["a", "i", "d"] or {"account": "a", "instance": "i", "document": "d"}, which give the
// same Key. The array length must match exactly, and it is checked before the elements are
// indexed.
Read<Key> key(const Value& value) {
    if (value.is_array()) {
        if (value.size() != 3) return std::nullopt;
        LIVE_READ(account, text(value[0]));
        LIVE_READ(instance, text(value[1]));
        LIVE_READ(document, text(value[2]));
        return Key{std::move(account), std::move(instance), std::move(document)};
    }
    if (!value.is_object()) return std::nullopt;
    return key_members(value);
}

// The array form lists account, id, proof, registered and created in that order. The first three
// are strings, so swapping two of them would still decode; only the position tells them apart.
Read<Instance> instance(const Value& value) {
    if (value.is_array()) {
        if (value.size() != 5) return std::nullopt;
        LIVE_READ(account, text(value[0]));
        LIVE_READ(id, text(value[1]));
        LIVE_READ(proof, text(value[2]));
        LIVE_READ(registered, boolean(value[3]));
        LIVE_READ(created, integer(value[4]));
        return Instance{std::move(account), std::move(id), std::move(proof), registered, created};
    }
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(account, required(value, "account", text));
    LIVE_READ(id, required(value, "id", text));
    LIVE_READ(proof, required(value, "proof", text));
    LIVE_READ(registered, required(value, "registered", boolean));
    LIVE_READ(created, required(value, "created", integer));
    return Instance{std::move(account), std::move(id), std::move(proof), registered, created};
}

// Binds the names array so that the result is a reader of one value, the form that required can
// call. draft_reason and row_kind do the same for their enumerations.
Read<RecoveryWhy> recovery_why(const Value& value) { return enumeration<RecoveryWhy>(value, kRecoveryWhyNames); }

// The two forms differ on absent fields: the array needs four elements with null for a missing
// code or generation, while the object may leave these members out.
Read<Recovery> recovery(const Value& value) {
    if (value.is_array()) {
        if (value.size() != 4) return std::nullopt;
        LIVE_READ(allocation, text(value[0]));
        LIVE_READ(why, recovery_why(value[1]));
        LIVE_READ(code, optional_text(value[2]));
        LIVE_READ(generation, optional_text(value[3]));
        return Recovery{std::move(allocation), why, std::move(code), std::move(generation)};
    }
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(allocation, required(value, "allocation", text));
    LIVE_READ(why, required(value, "why", recovery_why));
    LIVE_READ(code, optional_member(value, "code", text));
    LIVE_READ(generation, optional_member(value, "generation", text));
    return Recovery{std::move(allocation), why, std::move(code), std::move(generation)};
}

// Reads through integer, so fractions are refused, then narrows only after the range check:
// 4294967295 passes, 4294967296 and -1 fail.
Read<std::uint32_t> replica_number(const Value& value) {
    auto read = integer(value);
    if (!read || *read < 0 || *read > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*read);
}

// Object form only, with the key parts lying flat beside the document's own members.
Read<Document> document(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(record_key, key_members(value));
    LIVE_READ(generation, optional_member(value, "generation", text));
    LIVE_READ(allocation, required(value, "allocation", text));
    std::optional<std::uint32_t> replica;
    // A missing or null replica leaves the field empty. A number out of range is different:
    // LIVE_READ returns from the whole function, so the document fails and is not stored without
    // its replica.
    if (const Value* found = member(value, "replica"); found != nullptr && !found->is_null()) {
        LIVE_READ(number, replica_number(*found));
        replica = number;
    }
    LIVE_READ(base, required(value, "base", text));
    LIVE_READ(record_recovery, optional_member(value, "recovery", recovery));
    return Document{std::move(record_key), std::move(generation), std::move(allocation), replica, std::move(base),
                    std::move(record_recovery)};
}

// Copies the value and can't fail, which lets required insist that a member is present without
// limiting its type.
Read<Value> any(const Value& value) { return value; }

// The intent is passed on undecoded in both forms, so its content has to be checked by whoever
// uses it. The other three parts must be strings.
Read<CommandInput> command_input(const Value& value) {
    if (value.is_array()) {
        if (value.size() != 4) return std::nullopt;
        LIVE_READ(operation, text(value[0]));
        LIVE_READ(generation, text(value[1]));
        LIVE_READ(base, text(value[2]));
        return CommandInput{std::move(operation), std::move(generation), std::move(base), value[3]};
    }
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(operation, required(value, "operation", text));
    LIVE_READ(generation, required(value, "generation", text));
    LIVE_READ(base, required(value, "base", text));
    // The member must be there, but null counts as a value: {"intent": null} passes and an object
    // without intent fails.
    LIVE_READ(intent, required(value, "intent", any));
    return CommandInput{std::move(operation), std::move(generation), std::move(base), std::move(intent)};
}

// Hands a copy to the deck decoder, since the value here is const and still belongs to the caller,
// and turns a failed decode into none as the other readers do.
Read<fernwick_core::lang::Definition> definition(const Value& value) {
    auto read = fernwick_core::deck_json::definition_from_value(Value(value));
    if (!read) return std::nullopt;
    return std::move(*read);
}

Read<LanguageSeed> language_seed(const Value& value) {
    if (value.is_array()) {
        // The trailing flags may be left out but only from the end, so accepted can't be given
        // without keep. The definition needs its position even when it is null: ["x", null] is the
        // shortest form.
        if (value.size() < 2 || value.size() > 4) return std::nullopt;
        LIVE_READ(initial, text(value[0]));
        LIVE_READ(seed_definition, nullable(value[1], definition));
        // Built before the flags are read, so a flag that is left out keeps the value LanguageSeed
        // starts with.
        LanguageSeed seed{std::move(initial), std::move(seed_definition)};
        if (value.size() > 2) {
            LIVE_READ(keep, boolean(value[2]));
            seed.keep = keep;
        }
        if (value.size() > 3) {
            LIVE_READ(accepted, boolean(value[3]));
            seed.accepted = accepted;
        }
        return seed;
    }
    if (!value.is_object()) return std::nullopt;
    for (const auto& [name, ignored] : value.items()) {
        // An unknown member fails the seed, unlike in the other object readers here, which ignore
        // extra members. A new field of the seed must be added to this list as well as read below.
        if (name != "initial" && name != "definition" && name != "keep" && name != "accepted") return std::nullopt;
    }
    LIVE_READ(initial, required(value, "initial", text));
    LIVE_READ(seed_definition, optional_member(value, "definition", definition));
    LanguageSeed seed{std::move(initial), std::move(seed_definition)};
    // Each name is paired with the address of its flag in seed. A missing member leaves the
    // starting value, but null fails, because boolean refuses it and optional_member is not used
    // here.
    for (auto [name, flag] : {std::pair{"keep", &seed.keep}, std::pair{"accepted", &seed.accepted}}) {
        if (const Value* found = member(value, name)) {
            LIVE_READ(read, boolean(*found));
            *flag = read;
        }
    }
    return seed;
}

// Object form only, with the key parts flat beside the rest. Language and seed may be missing or
// null; an empty text is valid, a missing one is not.
Read<Pending> pending(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(pending_key, key_members(value));
    LIVE_READ(generation, required(value, "generation", text));
    LIVE_READ(row, required(value, "row", text));
    LIVE_READ(field, required(value, "field", text));
    LIVE_READ(language, optional_member(value, "language", text));
    LIVE_READ(typed, required(value, "text", text));
    LIVE_READ(updated, required(value, "updated", integer));
    LIVE_READ(seed, optional_member(value, "seed", language_seed));
    return Pending{std::move(pending_key), std::move(generation), std::move(row), std::move(field),
                   std::move(language), std::move(typed), updated, std::move(seed)};
}

Read<DraftReason> draft_reason(const Value& value) { return enumeration<DraftReason>(value, kDraftReasonNames); }

// Shared by draft_input and draft, whose object holds these members directly. The caller must have
// checked that the value is an object.
Read<DraftInput> draft_input_members(const Value& value) {
    LIVE_READ(generation, optional_member(value, "generation", text));
    LIVE_READ(leaf, required(value, "leaf", text));
    // The local is called typed because a local named text would hide the reader of that name,
    // which the following lines still call.
    LIVE_READ(typed, required(value, "text", text));
    LIVE_READ(base, required(value, "base", text));
    LIVE_READ(server, optional_member(value, "server", text));
    LIVE_READ(reason, required(value, "reason", draft_reason));
    LIVE_READ(code, optional_member(value, "code", text));
    LIVE_READ(automatic, required(value, "automatic", boolean));
    return DraftInput{std::move(generation), std::move(leaf), std::move(typed), std::move(base),
                      std::move(server), reason, std::move(code), automatic};
}

// The array has eight positions in the order of the fields. Generation, server and code must be
// present there, as null when they have no value, whereas the object form may omit them.
Read<DraftInput> draft_input(const Value& value) {
    if (value.is_array()) {
        if (value.size() != 8) return std::nullopt;
        LIVE_READ(generation, optional_text(value[0]));
        LIVE_READ(leaf, text(value[1]));
        LIVE_READ(typed, text(value[2]));
        LIVE_READ(base, text(value[3]));
        LIVE_READ(server, optional_text(value[4]));
        LIVE_READ(reason, draft_reason(value[5]));
        LIVE_READ(code, optional_text(value[6]));
        LIVE_READ(automatic, boolean(value[7]));
        return DraftInput{std::move(generation), std::move(leaf), std::move(typed), std::move(base),
                          std::move(server), reason, std::move(code), automatic};
    }
    if (!value.is_object()) return std::nullopt;
    return draft_input_members(value);
}

Read<std::vector<DraftInput>> draft_input_list(const Value& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<DraftInput> list;
    list.reserve(value.size());
    for (const auto& entry : value) {
        // LIVE_READ returns from the whole function, so a single bad entry refuses the list;
        // entries before it are not kept. Each entry may use either form of draft_input.
        LIVE_READ(read, draft_input(entry));
        list.push_back(std::move(read));
    }
    return list;
}

// The document of a draft is a plain string here, not the record that the document reader decodes.
Read<Draft> draft(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(id, required(value, "id", text));
    LIVE_READ(account, required(value, "account", text));
    LIVE_READ(draft_document, required(value, "document", text));
    // The same object is passed on, since the input's members are not nested under a name of their
    // own.
    LIVE_READ(input, draft_input_members(value));
    LIVE_READ(created, required(value, "created", integer));
    return Draft{std::move(id), std::move(account), std::move(draft_document), std::move(input), created};
}

Read<RowKind> row_kind(const Value& value) { return enumeration<RowKind>(value, kRowKinds); }

// The arguments of a method with `n` of them, from 2 to 6: an array of exactly n elements.
bool has_arguments(const Value& args, std::size_t n) { return args.is_array() && args.size() == n; }

// The index is the method's position in kMethodNames, so the case numbers must follow the order of
// that table; moving a name there without moving the case would decode one method's arguments as
// another's. For a method with one argument, a is that argument itself; for the others it is the
// array of arguments.
Read<Request> decode(std::size_t index, const Value& a) {
    switch (index) {
        // Each case has its own braces because LIVE_READ declares locals: without them names such
        // as account would clash between cases, and a jump to a later label would cross their
        // initialisation.
        case 0: {
            LIVE_READ(account, text(a));
            return Request{Request::Instances{std::move(account)}};
        }
        case 1: {
            LIVE_READ(read, instance(a));
            return Request{Request::PutInstance{std::move(read)}};
        }
        case 2: {
            // A key may itself be an array: the arguments [["a", "i", "d"]] arrive here as ["a",
            // "i", "d"], with one level removed by the caller.
            LIVE_READ(read, key(a));
            return Request{Request::Load{std::move(read)}};
        }
        case 3: {
            LIVE_READ(read, document(a));
            return Request{Request::PutDocument{std::move(read)}};
        }
        case 4: {
            // The count is checked before any a[i], as the lines below index without looking at
            // the size. Missing and surplus arguments are both refused.
            if (!has_arguments(a, 4)) return std::nullopt;
            LIVE_READ(read_key, key(a[0]));
            // The generation may be null but its position must be filled, as the count above is
            // fixed.
            LIVE_READ(generation, optional_text(a[1]));
            LIVE_READ(kind, row_kind(a[2]));
            LIVE_READ(bytes, text(a[3]));
            return Request{Request::Append{std::move(read_key), std::move(generation), kind, std::move(bytes)}};
        }
        case 5: {
            if (!has_arguments(a, 2)) return std::nullopt;
            // The sequence numbers are only checked to be integers; whether they name existing
            // rows is not looked at here.
            LIVE_READ(seqs, integer_list(a[0]));
            LIVE_READ(revision, text(a[1]));
            return Request{Request::Acknowledge{std::move(seqs), std::move(revision)}};
        }
        case 6: {
            if (!has_arguments(a, 2)) return std::nullopt;
            LIVE_READ(read, document(a[0]));
            LIVE_READ(seqs, integer_list(a[1]));
            return Request{Request::Compact{std::move(read), std::move(seqs)}};
        }
        case 7: {
            if (!has_arguments(a, 3)) return std::nullopt;
            LIVE_READ(read_key, key(a[0]));
            LIVE_READ(command, command_input(a[1]));
            LIVE_READ(created, integer(a[2]));
            return Request{Request::AddCommand{std::move(read_key), std::move(command), created}};
        }
        case 8: {
            LIVE_READ(operation, text(a));
            return Request{Request::SettleCommand{std::move(operation)}};
        }
        case 9: {
            if (!has_arguments(a, 3)) return std::nullopt;
            LIVE_READ(read, document(a[0]));
            LIVE_READ(drafts, draft_input_list(a[1]));
            LIVE_READ(created, integer(a[2]));
            return Request{Request::Rebuild{std::move(read), std::move(drafts), created}};
        }
        case 10: {
            // The document can't simply be left out: ["acct"] is unwrapped to the string "acct"
            // before it gets here and fails this check, while ["acct", null] passes and gives no
            // document.
            if (!has_arguments(a, 2)) return std::nullopt;
            LIVE_READ(account, text(a[0]));
            LIVE_READ(read_document, optional_text(a[1]));
            return Request{Request::Drafts{std::move(account), std::move(read_document)}};
        }
        case 11: {
            if (!has_arguments(a, 4)) return std::nullopt;
            LIVE_READ(account, text(a[0]));
            LIVE_READ(read_document, text(a[1]));
            // The nested input may be in array or object form, whatever the form of the outer
            // arguments.
            LIVE_READ(input, draft_input(a[2]));
            LIVE_READ(created, integer(a[3]));
            return Request{Request::Keep{std::move(account), std::move(read_document), std::move(input), created}};
        }
        case 12: {
            LIVE_READ(read, draft(a));
            return Request{Request::UpdateDraft{std::move(read)}};
        }
        case 13: {
            LIVE_READ(id, text(a));
            return Request{Request::Dismiss{std::move(id)}};
        }
        case 14: {
            LIVE_READ(account, text(a));
            return Request{Request::Unsent{std::move(account)}};
        }
        case 15: {
            if (!has_arguments(a, 2)) return std::nullopt;
            LIVE_READ(account, text(a[0]));
            LIVE_READ(deck, text(a[1]));
            return Request{Request::DeckUnsent{std::move(account), std::move(deck)}};
        }
        case 16: {
            if (!has_arguments(a, 2)) return std::nullopt;
            LIVE_READ(account, text(a[0]));
            LIVE_READ(read_instance, text(a[1]));
            return Request{Request::WithUnsent{std::move(account), std::move(read_instance)}};
        }
        case 17: {
            LIVE_READ(account, text(a));
            return Request{Request::ClearAccount{std::move(account)}};
        }
        case 18: {
            LIVE_READ(read, pending(a));
            return Request{Request::PutPending{std::move(read)}};
        }
        case 19: {
            // Generation, row, field and bytes are all strings, so only their position tells them
            // apart; the order here must match what the caller sends.
            if (!has_arguments(a, 6)) return std::nullopt;
            LIVE_READ(read_key, key(a[0]));
            LIVE_READ(generation, text(a[1]));
            LIVE_READ(row, text(a[2]));
            LIVE_READ(field, text(a[3]));
            LIVE_READ(language, optional_text(a[4]));
            LIVE_READ(bytes, text(a[5]));
            return Request{Request::MovePending{std::move(read_key), std::move(generation), std::move(row),
                                                std::move(field), std::move(language), std::move(bytes)}};
        }
        case 20: {
            if (!has_arguments(a, 4)) return std::nullopt;
            LIVE_READ(read_key, key(a[0]));
            LIVE_READ(row, text(a[1]));
            LIVE_READ(field, text(a[2]));
            LIVE_READ(language, optional_text(a[3]));
            return Request{
                Request::DropPending{std::move(read_key), std::move(row), std::move(field), std::move(language)}};
        }
        case 21: {
            // Also six arguments, as for MovePending, but without a generation of its own: the
            // fifth is a whole draft input, which carries an optional one.
            if (!has_arguments(a, 6)) return std::nullopt;
            LIVE_READ(read_key, key(a[0]));
            LIVE_READ(row, text(a[1]));
            LIVE_READ(field, text(a[2]));
            LIVE_READ(language, optional_text(a[3]));
            LIVE_READ(input, draft_input(a[4]));
            LIVE_READ(created, integer(a[5]));
            return Request{Request::KeepPending{std::move(read_key), std::move(row), std::move(field),
                                                std::move(language), std::move(input), created}};
        }
        // A name that is added to kMethodNames without a case here ends up refused like malformed
        // arguments.
        default:
            return std::nullopt;
    }
}

// Not reached from decode: AddCommand takes a command_input, while this reads a full record with
// its key, after and created.
Read<Command> command(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    LIVE_READ(command_key, key_members(value));
    // The command's parts lie flat in the record. The value is known to be an object by now, so
    // command_input takes its branch for names and ignores the other members.
    LIVE_READ(input, command_input(value));
    LIVE_READ(after, required(value, "after", integer));
    LIVE_READ(created, required(value, "created", integer));
    return Command{std::move(command_key), std::move(input), after, created};
}

#undef LIVE_READ

}  // namespace

// These five make the readers above usable outside the unnamed namespace. Read is an alias of
// std::optional, so the result passes through unchanged, and none means that the shape was wrong.
std::optional<Instance> instance_from_value(const Value& value) { return instance(value); }
std::optional<Document> document_from_value(const Value& value) { return document(value); }
std::optional<Command> command_from_value(const Value& value) { return command(value); }
std::optional<Pending> pending_from_value(const Value& value) { return pending(value); }
std::optional<Draft> draft_from_value(const Value& value) { return draft(value); }

// Every refusal gives the same kStorageError, so a caller can't tell an unknown method from bad or
// oversized arguments.
std::expected<Request, FixedCommandError> parse_live_store_request(std::string_view method, Value args) {
    if (!args.is_array()) return std::unexpected(kStorageError);
    // A lone argument is unwrapped once: ["x"] becomes "x", while ["x", "y"] and [] stay arrays.
    // The cases of decode rely on this, as those with one argument read it directly.
    if (args.size() == 1) {
        // The element lives inside args, so it is moved into a value of its own before args is
        // overwritten.
        Value only = std::move(args[0]);
        args = std::move(only);
    }
    // The limit applies to the serialized text after unwrapping, so the outer brackets of a lone
    // argument are not counted. A size equal to the limit passes. The check comes before decoding,
    // so oversized arguments are refused whatever the method.
    if (fernwick_core::json::to_text(args).size() > kArgumentsLimit) return std::unexpected(kStorageError);
    for (std::size_t index = 0; index < std::size(kMethodNames); ++index) {
        if (kMethodNames[index] != method) continue;
        // The first matching name decides: when its arguments do not decode, the call fails at
        // once and no later name is tried.
        auto decoded = decode(index, args);
        if (!decoded) return std::unexpected(kStorageError);
        return std::move(*decoded);
    }
    return std::unexpected(kStorageError);
}

}  // namespace fernwick::live_store
