// Pending field values: text typed into fields the document does not hold yet.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_methods.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;
using fernwick_core::json::Writer;

// The most characters a seed's proposed text may hold in NFC.
constexpr std::int32_t kSeedCharacters = 2000;

// The bytes a pending value costs: its text, plus a seed's initial text and the name of its
// definition. A text of 3 bytes, an initial of 5 and a name of 4 cost 12. The rest of the
// definition is not charged.
std::int64_t pending_charge(const Pending& pending) {
    std::int64_t charge = static_cast<std::int64_t>(pending.text.size());
    if (const auto& seed = pending.seed) {
        charge += static_cast<std::int64_t>(seed->initial.size());
        if (seed->definition) charge += static_cast<std::int64_t>(seed->definition->name.str().size());
    }
    return charge;
}

// Counts code points after NFC, so the same visible text counts the same however it was typed: "e"
// followed by a combining acute accent is composed to one character. Gives no value when ICU
// reports a failure.
std::optional<std::int32_t> nfc_characters(std::string_view utf8) {
    // ICU functions do nothing when handed a status that already failed, so it must start at
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString normalized =
        nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size()))),
                       status);
    if (U_FAILURE(status)) return std::nullopt;
    // countChar32 counts code points; length would count a character outside the basic plane as
    // two.
    return normalized.countChar32();
}

// Needs a pending value that has a seed, which it dereferences without a test. It reads nothing
// from the database, so it can run before any change.
Done check_seed(const Pending& pending) {
    const LanguageSeed& seed = *pending.seed;
    if (!pending.language) return std::unexpected(kStorageError);
    const auto tag = fernwick_core::lang::parse_language_tag(*pending.language);
    if (!tag) return std::unexpected(kStorageError);
    // An initial text of white space alone is refused like an empty one.
    if (fernwick_core::text::trim_white_space(seed.initial).empty()) return std::unexpected(kStorageError);
    const auto characters = nfc_characters(seed.initial);
    // Exactly 2000 characters pass and 2001 are refused. A failed count is refused as well.
    if (!characters || *characters > kSeedCharacters) return std::unexpected(kStorageError);
    // A definition may come only with a custom language tag; a custom tag without a definition
    // passes.
    if (seed.definition && !tag->is_custom()) return std::unexpected(kStorageError);
    return {};
}

// Builds the data column that pending_from_value parses back. The language is null here when
// absent, although the language column then holds an empty text, so the record itself keeps the
// difference.
std::string pending_text(const Pending& pending) {
    std::string out;
    Writer writer(out);
    writer.begin_object();
    for (auto [name, text] : {std::pair{"account", &pending.key.account}, std::pair{"instance", &pending.key.instance},
                              std::pair{"document", &pending.key.document},
                              std::pair{"generation", &pending.generation}, std::pair{"row", &pending.row},
                              std::pair{"field", &pending.field}}) {
        writer.key(name);
        writer.string(*text);
    }
    writer.key("language");
    if (pending.language) {
        writer.string(*pending.language);
    } else {
        writer.null();
    }
    writer.key("text");
    writer.string(pending.text);
    writer.key("updated");
    writer.number(pending.updated);
    if (const auto& seed = pending.seed) {
        writer.key("seed");
        writer.begin_object();
        writer.key("initial");
        writer.string(seed->initial);
        writer.key("definition");
        if (seed->definition) {
            fernwick_core::deck_json::write_definition(writer, *seed->definition);
        } else {
            writer.null();
        }
        // The two flags are written only when true, so a missing key stands for false.
        if (seed->keep) {
            writer.key("keep");
            writer.boolean(true);
        }
        if (seed->accepted) {
            writer.key("accepted");
            writer.boolean(true);
        }
        writer.end_object();
    }
    writer.end_object();
    return out;
}

// The answer form of a pending value, with the names of pending_text and the same rule of leaving
// out an absent seed and false flags.
Value pending_to_value(const Pending& pending) {
    Value value = Value::object();
    value["account"] = pending.key.account;
    value["instance"] = pending.key.instance;
    value["document"] = pending.key.document;
    value["generation"] = pending.generation;
    value["row"] = pending.row;
    value["field"] = pending.field;
    value["language"] = pending.language ? Value(*pending.language) : Value(nullptr);
    value["text"] = pending.text;
    value["updated"] = pending.updated;
    if (const auto& seed = pending.seed) {
        Value stored = Value::object();
        stored["initial"] = seed->initial;
        stored["definition"] =
            seed->definition ? fernwick_core::deck_json::definition_to_value(*seed->definition) : Value(nullptr);
        if (seed->keep) stored["keep"] = true;
        if (seed->accepted) stored["accepted"] = true;
        value["seed"] = std::move(stored);
    }
    return value;
}

// A key and a slot; an absent language is the empty text.
struct Slot {
    // A slot owns nothing: the key is a reference and the texts are views, so it must not outlive
    // the request it was made from.
    const Key& key;
    std::string_view row;
    std::string_view field;
    std::string_view language;
};

// Reading, writing and deleting all go through this function, so they agree on how an absent
// language is spelled. With NULL, the comparison language=?6 would match no row.
Slot slot_of(const Key& key, const std::string& row, const std::string& field,
             const std::optional<std::string>& language) {
    // A literal, not an empty view: a view without data would bind NULL.
    return {key, row, field, language ? std::string_view(*language) : std::string_view("")};
}

// Gives an empty optional when the slot holds nothing. The six columns compared are the table's
// primary key, so there is at most one row.
Stored<std::optional<Pending>> read_live_pending(Connection& db, const Slot& slot) {
    auto statement = prepare_live(db,
                                  "SELECT data FROM pending WHERE account=?1 AND instance=?2 AND document=?3 AND "
                                  "row=?4 AND field=?5 AND language=?6",
                                  {std::string_view(slot.key.account), std::string_view(slot.key.instance),
                                   std::string_view(slot.key.document), slot.row, slot.field, slot.language});
    if (!statement) return std::unexpected(statement.error());
    auto values = read_stored<Pending>(*statement, pending_from_value);
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return std::optional<Pending>();
    return std::optional<Pending>(std::move(values->front()));
}

Done delete_live_pending(Connection& db, const Slot& slot) {
    return run_live(db,
                    "DELETE FROM pending WHERE account=?1 AND instance=?2 AND document=?3 AND row=?4 AND field=?5 AND "
                    "language=?6",
                    {std::string_view(slot.key.account), std::string_view(slot.key.instance),
                     std::string_view(slot.key.document), slot.row, slot.field, slot.language});
}

}  // namespace

// Lists the document's pending values with the least recently updated first; row, field and
// language settle ties.
Stored<Value> list_live_pending(Connection& db, const Key& key) {
    auto statement = prepare_live(db,
                                  "SELECT data FROM pending WHERE account=?1 AND instance=?2 AND document=?3 "
                                  "ORDER BY updated,row,field,language",
                                  {std::string_view(key.account), std::string_view(key.instance),
                                   std::string_view(key.document)});
    if (!statement) return std::unexpected(statement.error());
    auto values = read_stored<Pending>(*statement, pending_from_value);
    if (!values) return std::unexpected(values.error());
    Value list = Value::array();
    for (const Pending& pending : *values) list.push_back(pending_to_value(pending));
    return list;
}

// Replaces what a slot holds by deleting the old row and inserting a new one. The checks that do
// not depend on the kept total come before the delete, so a bad seed or a wrong generation leaves
// the old value in place.
LiveAnswer live_method(LiveCall call, const Request::PutPending& request) {
    const Pending& pending = request.pending;
    const std::int64_t charge = pending_charge(pending);
    // A value too large by itself is refused before the database is touched, which also keeps the
    // later sum of kept bytes and charge from overflowing.
    if (charge > kKeptBound) return std::unexpected(kDraftsFull);
    if (pending.seed) {
        if (auto checked = check_seed(pending); !checked) return std::unexpected(checked.error());
    }
    if (auto checked = check_live_generation(call.db, pending.key, pending.generation); !checked) {
        return std::unexpected(checked.error());
    }
    const Slot slot = slot_of(pending.key, pending.row, pending.field, pending.language);
    // The old value goes before the total is read, so it is not counted against its replacement.
    // If the account holds 100 bytes, 40 of them in this slot, a new value of 50 is judged as
    // 60+50=110 and not as 150.
    if (auto deleted = delete_live_pending(call.db, slot); !deleted) return std::unexpected(deleted.error());
    // Empty text clears the slot, unless there is a seed: then the row is stored, because the seed
    // has to be kept even before anything is typed.
    if (pending.text.empty() && !pending.seed) return Value(nullptr);
    auto kept = kept_bytes(call.db, pending.key.account);
    if (!kept) return std::unexpected(kept.error());
    if (*kept + charge > kKeptBound) return std::unexpected(kDraftsFull);
    const std::string data = pending_text(pending);
    // A plain INSERT is enough, because the delete above has already freed the primary key. The
    // charge is stored as bytes, the figure kept_bytes will sum.
    auto inserted = run_live(call.db,
                             "INSERT INTO pending(account,instance,document,row,field,language,generation,updated,"
                             "bytes,data) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                             {std::string_view(pending.key.account), std::string_view(pending.key.instance),
                              std::string_view(pending.key.document), slot.row, slot.field, slot.language,
                              std::string_view(pending.generation), pending.updated, charge,
                              std::string_view(data)});
    if (!inserted) return std::unexpected(inserted.error());
    return Value(nullptr);
}

// Turns a pending value into a local row of the document. The row is made from the bytes in the
// request, not from the stored text, which serves only to show that the slot is still filled.
LiveAnswer live_method(LiveCall call, const Request::MovePending& request) {
    auto bytes = decode_bounded_base64(request.bytes, kLocalRowLimit);
    if (!bytes) return std::unexpected(kStorageError);
    // Wrapped in an optional because the record check and the row insert take one; it always holds
    // a value here.
    const std::optional<std::string> generation = request.generation;
    if (auto checked = check_live_generation(call.db, request.key, generation); !checked) {
        return std::unexpected(checked.error());
    }
    const Slot slot = slot_of(request.key, request.row, request.field, request.language);
    auto stored = read_live_pending(call.db, slot);
    if (!stored) return std::unexpected(stored.error());
    // An empty slot gives null and inserts no row, so repeating a move that has already finished
    // does not add the same change twice.
    if (!*stored) return Value(nullptr);
    // The check above compared the request with the document's record; this one compares it with
    // the stored value, which may have been typed under an earlier generation.
    if ((*stored)->generation != request.generation) return std::unexpected(kGenerationMismatch);
    auto seq = insert_live_row(call.db, request.key, generation, RowKind::local, *bytes);
    if (!seq) return std::unexpected(seq.error());
    if (auto deleted = delete_live_pending(call.db, slot); !deleted) return std::unexpected(deleted.error());
    // The answer is the sequence number of the new row, which sets a real move apart from the null
    // of an empty slot.
    return Value(*seq);
}

// Clears the slot whatever it holds, with no check of generation or text.
LiveAnswer live_method(LiveCall call, const Request::DropPending& request) {
    if (auto deleted = delete_live_pending(call.db, slot_of(request.key, request.row, request.field, request.language));
        !deleted) {
        return std::unexpected(deleted.error());
    }
    return Value(nullptr);
}

// Turns a pending value into a draft. The draft is stored under the account and document only, so
// it is no longer tied to the instance or the slot it came from.
LiveAnswer live_method(LiveCall call, const Request::KeepPending& request) {
    const Slot slot = slot_of(request.key, request.row, request.field, request.language);
    auto stored = read_live_pending(call.db, slot);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return Value(nullptr);
    // The draft must repeat the stored text and generation, so a value that changed since the
    // caller read it is not deleted in favour of older text. A draft without a generation never
    // matches, as a pending value always has one.
    if (request.draft.text != (*stored)->text || request.draft.generation != (*stored)->generation) {
        return std::unexpected(kGenerationMismatch);
    }
    // Deleted before the bound is checked so that the text is not charged twice. With the account
    // exactly at the bound, a pending text of 40 bytes becomes a draft of 40 plus its base, so
    // only the base can push it over. A charged seed frees its bytes too.
    if (auto deleted = delete_live_pending(call.db, slot); !deleted) return std::unexpected(deleted.error());
    const std::vector<DraftInput> inputs{request.draft};
    if (auto checked = check_kept_bound(call.db, request.key.account, inputs); !checked) {
        return std::unexpected(checked.error());
    }
    auto drafts = insert_live_drafts(call.db, request.key.account, request.key.document, inputs, request.created);
    if (!drafts) return std::unexpected(drafts.error());
    return live_draft_to_value(drafts->front());
}

}  // namespace fernwick::live_store
