// Drafts: changes kept on the device instead of being written into the document, under the kept
// bound they share with pending values.
#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_methods.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;
using fernwick_core::json::Writer;

// Indexed by the numeric value of input.reason, so the order must follow that enum. The names go
// into stored rows as well as answers.
constexpr std::string_view kDraftReasons[] = {"refused", "conflict", "generation", "withheld"};
// The longest `server` text a draft may carry; it is not charged against the kept bound.
constexpr std::size_t kServerLimit = 1'048'576;

// The charge of a draft against the kept bound, in bytes and not characters: a text of 3 bytes
// with a base of 2 costs 5. The check and the insert both use this function, which keeps the bytes
// column in line with what was checked.
std::int64_t draft_bytes(const DraftInput& input) {
    return static_cast<std::int64_t>(input.text.size() + input.base.size());
}

void draft_optional_string(Writer& writer, const std::optional<std::string>& text) {
    if (text) {
        writer.string(*text);
    } else {
        writer.null();
    }
}

// Builds the data column that read_drafts parses back through draft_from_value. UpdateDraft also
// writes a changed draft through it, so a field left out here would be lost on the next update.
std::string draft_text(const Draft& draft) {
    const DraftInput& input = draft.input;
    std::string out;
    Writer writer(out);
    writer.begin_object();
    writer.key("id");
    writer.string(draft.id);
    writer.key("account");
    writer.string(draft.account);
    writer.key("document");
    writer.string(draft.document);
    writer.key("generation");
    draft_optional_string(writer, input.generation);
    writer.key("leaf");
    writer.string(input.leaf);
    writer.key("text");
    writer.string(input.text);
    writer.key("base");
    writer.string(input.base);
    writer.key("server");
    draft_optional_string(writer, input.server);
    writer.key("reason");
    writer.string(kDraftReasons[static_cast<std::size_t>(input.reason)]);
    writer.key("code");
    draft_optional_string(writer, input.code);
    writer.key("automatic");
    writer.boolean(input.automatic);
    writer.key("created");
    writer.number(draft.created);
    writer.end_object();
    return out;
}

Value draft_optional_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

Stored<std::vector<Draft>> read_drafts(Statement& statement) { return read_stored<Draft>(statement, draft_from_value); }

}  // namespace

// The answer form of a draft, also used when a pending value is kept as a draft. Its names match
// those of draft_text.
Value live_draft_to_value(const Draft& draft) {
    const DraftInput& input = draft.input;
    Value value = Value::object();
    value["id"] = draft.id;
    value["account"] = draft.account;
    value["document"] = draft.document;
    value["generation"] = draft_optional_value(input.generation);
    value["leaf"] = input.leaf;
    value["text"] = input.text;
    value["base"] = input.base;
    value["server"] = draft_optional_value(input.server);
    value["reason"] = std::string(kDraftReasons[static_cast<std::size_t>(input.reason)]);
    value["code"] = draft_optional_value(input.code);
    value["automatic"] = input.automatic;
    value["created"] = draft.created;
    return value;
}

// Sums the bytes columns of both tables for one account, over all its documents. SUM over no rows
// is NULL, and NULL plus a number is NULL, hence COALESCE: no drafts and 30 pending bytes give
// 0+30=30.
Stored<std::int64_t> kept_bytes(Connection& db, std::string_view account) {
    return live_integer(db,
                        "SELECT (SELECT COALESCE(SUM(bytes),0) FROM drafts WHERE account=?1)+ "
                        "(SELECT COALESCE(SUM(bytes),0) FROM pending WHERE account=?1)",
                        {account});
}

// Checks a whole batch before any of it is written. It must run before insert_live_drafts, which
// does no checks of its own. The total runs along the batch: with 10 bytes left, two drafts of 6
// bytes fail at the second, though each would fit alone.
Done check_kept_bound(Connection& db, std::string_view account, const std::vector<DraftInput>& inputs) {
    auto total = kept_bytes(db, account);
    if (!total) return std::unexpected(total.error());
    for (const DraftInput& input : inputs) {
        if (auto checked = check_live_text(input.leaf); !checked) return checked;
        if (input.generation) {
            if (auto checked = check_live_text(*input.generation); !checked) return checked;
        }
        if (input.code) {
            if (auto checked = check_live_text(*input.code); !checked) return checked;
        }
        // The server text has a limit of its own because draft_bytes does not count it. Going over
        // gives a storage error, not kDraftsFull, since dismissing drafts would not help.
        if (input.server && input.server->size() > kServerLimit) return std::unexpected(kStorageError);
        const std::int64_t size = draft_bytes(input);
        // The size is tested alone before it is added, so that the sum stays near the bound and
        // cannot overflow.
        if (size > kKeptBound) return std::unexpected(kDraftsFull);
        *total += size;
        // Filling the bound exactly is allowed; one byte more is refused.
        if (*total > kKeptBound) return std::unexpected(kDraftsFull);
    }
    return {};
}

// Stores one draft for each input and returns them in the same order, so a caller that passes one
// input can take the front of the result.
Stored<std::vector<Draft>> insert_live_drafts(Connection& db, std::string_view account, std::string_view document,
                                              const std::vector<DraftInput>& inputs, std::int64_t created) {
    std::vector<Draft> stored;
    stored.reserve(inputs.size());
    for (const DraftInput& input : inputs) {
        // The id is made here, and the caller learns it from the returned draft; updating and
        // dismissing need it.
        Draft draft{fernwick_core::uuid::Uuid::random().hyphenated(), std::string(account), std::string(document),
                    input, created};
        const std::string data = draft_text(draft);
        auto inserted = run_live(db,
                                 "INSERT INTO drafts(id,account,document,created,bytes,data) "
                                 "VALUES(?1,?2,?3,?4,?5,?6)",
                                 {std::string_view(draft.id), account, document, created, draft_bytes(input),
                                  std::string_view(data)});
        if (!inserted) return std::unexpected(inserted.error());
        stored.push_back(std::move(draft));
    }
    return stored;
}

// An absent document binds NULL, which makes the first half of the condition true and lists the
// drafts of every document in the account.
LiveAnswer live_method(LiveCall call, const Request::Drafts& request) {
    auto statement = prepare_live(call.db,
                                  "SELECT data FROM drafts WHERE account=?1 AND (?2 IS NULL OR document=?2) "
                                  "ORDER BY created,id",
                                  {std::string_view(request.account), text_or_null(request.document)});
    if (!statement) return std::unexpected(statement.error());
    auto drafts = read_drafts(*statement);
    if (!drafts) return std::unexpected(drafts.error());
    Value answer = Value::array();
    for (const Draft& draft : *drafts) answer.push_back(live_draft_to_value(draft));
    return answer;
}

// Keeps one draft. It is wrapped in a list because the check and the insert work on batches.
LiveAnswer live_method(LiveCall call, const Request::Keep& request) {
    const std::vector<DraftInput> inputs{request.draft};
    if (auto checked = check_kept_bound(call.db, request.account, inputs); !checked) {
        return std::unexpected(checked.error());
    }
    auto stored = insert_live_drafts(call.db, request.account, request.document, inputs, request.created);
    if (!stored) return std::unexpected(stored.error());
    return live_draft_to_value(stored->front());
}

// Reads the stored draft, changes it and writes its text back whole. The bytes column needs no
// update, because text and base, the only parts charged, stay as they were.
LiveAnswer live_method(LiveCall call, const Request::UpdateDraft& request) {
    auto statement = prepare_live(call.db, "SELECT data FROM drafts WHERE id=?1", {std::string_view(request.draft.id)});
    if (!statement) return std::unexpected(statement.error());
    auto drafts = read_drafts(*statement);
    if (!drafts) return std::unexpected(drafts.error());
    // A draft that no longer exists is answered with null, the same as a finished update, so the
    // caller cannot tell the two apart.
    if (drafts->empty()) return Value(nullptr);
    // Only the flag and the code change; every other field of the argument is ignored.
    Draft changed = std::move(drafts->front());
    changed.input.automatic = request.draft.input.automatic;
    changed.input.code = request.draft.input.code;
    const std::string data = draft_text(changed);
    if (auto updated = run_live(call.db, "UPDATE drafts SET data=?1 WHERE id=?2",
                                {std::string_view(data), std::string_view(request.draft.id)});
        !updated) {
        return std::unexpected(updated.error());
    }
    return Value(nullptr);
}

// Removing the row also frees its share of the kept bound, because kept_bytes sums the rows
// present and no separate counter is held.
LiveAnswer live_method(LiveCall call, const Request::Dismiss& request) {
    if (auto deleted = run_live(call.db, "DELETE FROM drafts WHERE id=?1", {std::string_view(request.id)}); !deleted) {
        return std::unexpected(deleted.error());
    }
    return Value(nullptr);
}

}  // namespace fernwick::live_store
