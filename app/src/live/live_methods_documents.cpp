// Instances and document records.
#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;
using fernwick_core::json::Writer;

// An absent text becomes null, so its key is still present in the stored object.
void optional_string(Writer& writer, const std::optional<std::string>& text) {
    if (text) {
        writer.string(*text);
    } else {
        writer.null();
    }
}

// Indexed by the numeric value of recovery->why, so the order must follow that enum and a new
// enumerator needs an entry here. The names are stored in rows, so renaming one affects records
// already written.
constexpr std::string_view kRecoveryWhys[] = {"refused", "generation", "collision"};

// The stored form, with the proof already sealed.
std::string instance_text(const Instance& instance) {
    std::string out;
    Writer writer(out);
    writer.begin_object();
    writer.key("account");
    writer.string(instance.account);
    writer.key("id");
    writer.string(instance.id);
    writer.key("proof");
    writer.string(instance.proof);
    writer.key("registered");
    writer.boolean(instance.registered);
    writer.key("created");
    writer.number(instance.created);
    writer.end_object();
    return out;
}

// Builds the data column of a document, which read_live_document parses back through
// document_from_value. An absent generation or replica is written as null, while an absent
// recovery leaves out its key altogether.
std::string document_text(const Document& document) {
    std::string out;
    Writer writer(out);
    writer.begin_object();
    writer.key("account");
    writer.string(document.key.account);
    writer.key("instance");
    writer.string(document.key.instance);
    writer.key("document");
    writer.string(document.key.document);
    writer.key("generation");
    optional_string(writer, document.generation);
    writer.key("allocation");
    writer.string(document.allocation);
    writer.key("replica");
    // Tests presence, not the number: a replica of 0 is written as 0 and only an absent one as
    // null.
    if (document.replica) {
        writer.number(*document.replica);
    } else {
        writer.null();
    }
    writer.key("base");
    writer.string(document.base);
    if (const auto& recovery = document.recovery) {
        writer.key("recovery");
        writer.begin_object();
        writer.key("allocation");
        writer.string(recovery->allocation);
        writer.key("why");
        writer.string(kRecoveryWhys[static_cast<std::size_t>(recovery->why)]);
        writer.key("code");
        optional_string(writer, recovery->code);
        writer.key("generation");
        optional_string(writer, recovery->generation);
        writer.end_object();
    }
    writer.end_object();
    return out;
}

Value optional_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace

// The answer form of a document, with the same names and the same treatment of absent fields as
// document_text. Keep the two in step when a field is added.
Value live_document_to_value(const Document& document) {
    Value value = Value::object();
    value["account"] = document.key.account;
    value["instance"] = document.key.instance;
    value["document"] = document.key.document;
    value["generation"] = optional_value(document.generation);
    value["allocation"] = document.allocation;
    value["replica"] = document.replica ? Value(static_cast<std::int64_t>(*document.replica)) : Value(nullptr);
    value["base"] = document.base;
    if (const auto& recovery = document.recovery) {
        Value stored = Value::object();
        stored["allocation"] = recovery->allocation;
        stored["why"] = std::string(kRecoveryWhys[static_cast<std::size_t>(recovery->why)]);
        stored["code"] = optional_value(recovery->code);
        stored["generation"] = optional_value(recovery->generation);
        value["recovery"] = std::move(stored);
    }
    return value;
}

// Lists the account's instances by created, then id, with their proofs unsealed. The rows are all
// read before the first proof is unsealed.
LiveAnswer live_method(LiveCall call, const Request::Instances& request) {
    auto statement = prepare_live(call.db, "SELECT data FROM instances WHERE account=?1 ORDER BY created,id",
                                  {std::string_view(request.account)});
    if (!statement) return std::unexpected(statement.error());
    auto stored = read_stored<Instance>(*statement, instance_from_value);
    if (!stored) return std::unexpected(stored.error());
    Value answer = Value::array();
    for (const Instance& instance : *stored) {
        // Unsealing is given the same account and id that PutInstance passed to seal. There are
        // three outcomes: an error, no proof, or the proof text.
        auto proof = call.proof.unseal(instance.account, instance.id, instance.proof);
        // A failure of the unsealing itself ends the whole request. It must stay apart from the
        // case below, which drops just one instance, or a passing failure would look like lost
        // proofs.
        if (!proof) return std::unexpected(proof.error());
        // A proof that no longer unseals is of no use to the page: it registers a new instance.
        if (!*proof) continue;
        Value value = Value::object();
        value["account"] = instance.account;
        value["id"] = instance.id;
        // The first star opens the expected result and the second the optional inside it; both
        // were tested above.
        value["proof"] = std::move(**proof);
        value["registered"] = instance.registered;
        value["created"] = instance.created;
        answer.push_back(std::move(value));
    }
    return answer;
}

// Works on a copy because the request is const. The proof has to be replaced before instance_text
// runs, so that the data column receives the sealed form and not the one in the request.
LiveAnswer live_method(LiveCall call, const Request::PutInstance& request) {
    Instance sealed = request.instance;
    auto proof = call.proof.seal(sealed.account, sealed.id, sealed.proof);
    if (!proof) return std::unexpected(proof.error());
    sealed.proof = std::move(*proof);
    const std::string data = instance_text(sealed);
    // Putting an instance again under the same account and id overwrites created and data, so its
    // place in the list can change with the new created value.
    auto written = run_live(call.db,
                            "INSERT INTO instances(account,id,created,data) VALUES(?1,?2,?3,?4) "
                            "ON CONFLICT(account,id) DO UPDATE SET created=excluded.created,data=excluded.data",
                            {std::string_view(sealed.account), std::string_view(sealed.id), sealed.created,
                             std::string_view(data)});
    if (!written) return std::unexpected(written.error());
    return Value(nullptr);
}

// Writes the record without comparing generations. This write sets the generation that
// check_live_generation later compares with, so a check here would prevent moving to a new one.
LiveAnswer live_method(LiveCall call, const Request::PutDocument& request) {
    if (auto written = write_live_document(call.db, request.document); !written) return std::unexpected(written.error());
    return Value(nullptr);
}

// The generation is stored twice, in its column and inside data. Both come from the same document
// in one statement, so they agree; an update that touched only the column would go unnoticed by
// read_live_document, which reads data.
Done write_live_document(Connection& db, const Document& document) {
    const std::string data = document_text(document);
    return run_live(db,
                    "INSERT INTO documents(account,instance,document,generation,data) VALUES(?1,?2,?3,?4,?5) "
                    "ON CONFLICT(account,instance,document) DO UPDATE SET generation=excluded.generation,"
                    "data=excluded.data",
                    {std::string_view(document.key.account), std::string_view(document.key.instance),
                     std::string_view(document.key.document), text_or_null(document.generation),
                     std::string_view(data)});
}

// Keeps three outcomes apart: an error, an empty optional when there is no record, and the
// document. The three columns form the primary key, so at most one row comes back and taking the
// front loses nothing.
Stored<std::optional<Document>> read_live_document(Connection& db, const Key& key) {
    auto statement = prepare_live(db, "SELECT data FROM documents WHERE account=?1 AND instance=?2 AND document=?3",
                                  {std::string_view(key.account), std::string_view(key.instance),
                                   std::string_view(key.document)});
    if (!statement) return std::unexpected(statement.error());
    auto stored = read_stored<Document>(*statement, document_from_value);
    if (!stored) return std::unexpected(stored.error());
    if (stored->empty()) return std::optional<Document>();
    return std::optional<Document>(std::move(stored->front()));
}

// Guards changes that belong to one generation of a document. If the record holds "g1", a request
// for "g2" gets kGenerationMismatch, and so does any request for a document with no record. An
// absent generation matches only a record whose generation is absent too.
Done check_live_generation(Connection& db, const Key& key, const std::optional<std::string>& generation) {
    auto record = read_live_document(db, key);
    if (!record) return std::unexpected(record.error());
    if (!*record || (*record)->generation != generation) return std::unexpected(kGenerationMismatch);
    return {};
}

}  // namespace fernwick::live_store
