// Commands that wait on the device until the page settles them.
#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {

namespace {

using fernwick_core::json::Value;
using fernwick_core::json::Writer;

// Builds the JSON kept in the data column. list_live_commands reads it back through
// command_from_value, so a name changed here must change there too, and rows already stored keep
// the old name.
std::string command_text(const Command& command) {
    std::string out;
    Writer writer(out);
    writer.begin_object();
    // The pairs hold pointers into the command, so building the list copies none of its strings.
    for (auto [name, text] : {std::pair{"account", &command.key.account}, std::pair{"instance", &command.key.instance},
                              std::pair{"document", &command.key.document},
                              std::pair{"operation", &command.input.operation},
                              std::pair{"generation", &command.input.generation},
                              std::pair{"base", &command.input.base}}) {
        writer.key(name);
        writer.string(*text);
    }
    writer.key("intent");
    fernwick_core::json::write_value(writer, command.input.intent);
    writer.key("after");
    writer.number(command.after);
    writer.key("created");
    writer.number(command.created);
    writer.end_object();
    return out;
}

// Carries the same fields as command_text, but as a value for answers. Adding a command and
// listing commands both answer with it, so a field added to one form usually belongs in the other.
Value command_to_value(const Command& command) {
    Value value = Value::object();
    value["account"] = command.key.account;
    value["instance"] = command.key.instance;
    value["document"] = command.key.document;
    value["operation"] = command.input.operation;
    value["generation"] = command.input.generation;
    value["base"] = command.input.base;
    value["intent"] = command.input.intent;
    value["after"] = command.after;
    value["created"] = command.created;
    return value;
}

}  // namespace

LiveAnswer live_method(LiveCall call, const Request::AddCommand& request) {
    const Key& key = request.key;
    // The command's generation is a plain string, so a document whose own generation is absent
    // never matches and takes no commands.
    if (auto checked = check_live_generation(call.db, key, request.command.generation); !checked) {
        return std::unexpected(checked.error());
    }
    // Read from the database, not taken from the request, and read before the text is built
    // because the stored command includes it.
    auto after = highest_live_seq(call.db, key);
    if (!after) return std::unexpected(after.error());
    const Command command{key, request.command, *after, request.created};
    const std::string data = command_text(command);
    // The operation is the table's key: a repeated one fails here, under any key.
    auto inserted = run_live(call.db,
                             "INSERT INTO commands(operation,account,instance,document,generation,created,data) "
                             "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                             {std::string_view(command.input.operation), std::string_view(key.account),
                              std::string_view(key.instance), std::string_view(key.document),
                              std::string_view(command.input.generation), command.created, std::string_view(data)});
    if (!inserted) return std::unexpected(inserted.error());
    // Answers with the whole command, since the caller has not yet seen the value of after.
    return command_to_value(command);
}

LiveAnswer live_method(LiveCall call, const Request::SettleCommand& request) {
    // The operation alone picks the row, because it is the table's primary key across accounts. In
    // SQL a DELETE that matches no row still succeeds.
    if (auto deleted = run_live(call.db, "DELETE FROM commands WHERE operation=?1", {std::string_view(request.operation)});
        !deleted) {
        return std::unexpected(deleted.error());
    }
    return Value(nullptr);
}

// Commands with equal created values are ordered by operation, so the order does not vary between
// calls. A read error ends the call instead of giving a shorter list.
Stored<Value> list_live_commands(Connection& db, const Key& key) {
    auto statement = prepare_live(db,
                                  "SELECT data FROM commands WHERE account=?1 AND instance=?2 AND document=?3 "
                                  "ORDER BY created,operation",
                                  {std::string_view(key.account), std::string_view(key.instance),
                                   std::string_view(key.document)});
    if (!statement) return std::unexpected(statement.error());
    auto commands = read_stored<Command>(*statement, command_from_value);
    if (!commands) return std::unexpected(commands.error());
    Value list = Value::array();
    for (const Command& command : *commands) list.push_back(command_to_value(command));
    return list;
}

}  // namespace fernwick::live_store
