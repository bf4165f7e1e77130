/*
 * Takes a command by name with its arguments as JSON text, finds it in the table and sees that the
 * page gets a reply. Registration checks every command against the fixed list of names and ways to
 * run. A call then goes from handle to dispatch_command, which runs quick commands at once and
 * hands the others to the runtime as tasks; both end in run, which reads the arguments and lets
 * one reply through. The decoders turn single arguments into typed values, and their failures are
 * texts that can be worded into a rejection.
 */
#include "fernwick/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

#include "fernwick/page_channel.hpp"

namespace fernwick {

namespace json = fernwick_core::json;

// The commands of the interface and how each one runs. The registration of a command has to agree
// with its row here. The rows go by length of name, but the search is linear, so their order has
// no effect. The array size must be raised with each new row.
const std::array<CommandName, 61> kCommandNames = {{
    {"deck", Runs::task},
    {"undo", Runs::task},
    {"ready", Runs::task},
    {"answer", Runs::task},
    {"reveal", Runs::task},
    {"updates", Runs::task},
    {"account", Runs::task},
    {"library", Runs::task},
    {"session", Runs::task},
    {"live_ack", Runs::quick},
    {"sign_out", Runs::task},
    {"settings", Runs::task},
    {"live_open", Runs::quick},
    {"live_send", Runs::task},
    {"save_card", Runs::task},
    {"live_store", Runs::task},
    {"live_close", Runs::quick},
    {"agent_info", Runs::task},
    {"translucent", Runs::task},
    {"end_session", Runs::task},
    {"delete_card", Runs::task},
    {"create_deck", Runs::task},
    {"rename_deck", Runs::task},
    {"delete_deck", Runs::task},
    {"pick_import", Runs::task},
    {"import_rows", Runs::task},
    {"export_deck", Runs::task},
    {"pick_folder", Runs::task},
    {"live_context", Runs::quick},
    {"installation", Runs::task},
    {"begin_import", Runs::task},
    {"check_updates", Runs::task},
    {"start_sign_in", Runs::task},
    {"start_session", Runs::task},
    {"revise_import", Runs::task},
    {"commit_import", Runs::task},
    {"cancel_import", Runs::task},
    {"reveal_export", Runs::task},
    {"save_settings", Runs::task},
    {"install_update", Runs::task},
    {"cancel_sign_in", Runs::task},
    {"open_assistant", Runs::task},
    {"sharing_request", Runs::task},
    {"download_update", Runs::task},
    {"cancel_download", Runs::task},
    {"refresh_account", Runs::task},
    {"profile_request", Runs::task},
    {"open_legal_page", Runs::task},
    {"set_deck_reverse", Runs::task},
    {"error_report_send", Runs::task},
    {"shared_link_clear", Runs::quick},
    {"open_sign_in_page", Runs::task},
    {"open_account_page", Runs::task},
    {"open_support_page", Runs::task},
    {"set_deck_language", Runs::task},
    {"live_store_context", Runs::quick},
    {"acknowledge_update", Runs::task},
    {"set_deck_languages", Runs::task},
    {"shared_link_pending", Runs::quick},
    {"read_assistant_answer", Runs::task},
    {"profile_language_request", Runs::task},
}};

namespace {

// Command names are 4 to 24 bytes long; anything else is no command.
constexpr std::size_t kShortestName = 4;
// Both bounds are in use: "deck" has 4 bytes and "profile_language_request" has 24. A longer name
// could be registered but never found until this is raised.
constexpr std::size_t kLongestName = 24;

// For mistakes in the program itself, not in what a page sends. It ends the process so that a
// wrong registration cannot go unnoticed.
[[noreturn]] void program_mistake(const std::string& what) {
    std::fputs(fmt::format("fernwick: {}\n", what).c_str(), stderr);
    std::abort();
}

Reply internal_error_reply() {
    return Reply{false, CommandError::internal().to_json_text()};
}

}  // namespace

Json Json::string(std::string_view value) {
    std::string text;
    json::append_escaped_string(text, value);
    return {std::move(text)};
}

Json Json::value(const json::Value& value) {
    return {json::to_text(value)};
}

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const json::Value& value) {
    // No conversion is tried: a number or a boolean is refused here instead of being turned into
    // text.
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), "a string").message);
    }
    return value.get<std::string>();
}

std::expected<bool, std::string> ArgDecoder<bool>::decode(const json::Value& value) {
    if (!value.is_boolean()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), "a boolean").message);
    }
    return value.get<bool>();
}

namespace {

// An integer argument within [low, high]; `name` is how the messages name the type ("u32").
template <class T>
std::expected<T, std::string> decode_integer(const json::Value& value, std::string_view name) {
    // A number with a fraction part, even 3.0, is stored as a float and refused as the wrong type.
    // A whole number out of range is an invalid value instead.
    if (!value.is_number_integer()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), name).message);
    }
    // Unsigned values are handled apart because those above the largest int64 would turn negative
    // if read as signed. For u16, 70000 is over 65535 and is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(json::invalid_value(describe_json_value(value), name).message);
        }
        return static_cast<T>(number);
    }
    const auto number = value.get<std::int64_t>();
    // The lower bound refuses -1 for the unsigned types, whose minimum is 0. The upper bound is
    // compared only for number >= 0, as a negative one cast to unsigned would look huge: -5 as i64
    // passes both tests and is returned.
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (number >= 0 &&
         static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return std::unexpected(json::invalid_value(describe_json_value(value), name).message);
    }
    return static_cast<T>(number);
}

}  // namespace

std::expected<std::uint32_t, std::string> ArgDecoder<std::uint32_t>::decode(const json::Value& value) {
    return decode_integer<std::uint32_t>(value, "u32");
}

std::expected<std::int64_t, std::string> ArgDecoder<std::int64_t>::decode(const json::Value& value) {
    return decode_integer<std::int64_t>(value, "i64");
}

std::expected<std::uint64_t, std::string> ArgDecoder<std::uint64_t>::decode(const json::Value& value) {
    return decode_integer<std::uint64_t>(value, "u64");
}

std::expected<std::uint16_t, std::string> ArgDecoder<std::uint16_t>::decode(const json::Value& value) {
    return decode_integer<std::uint16_t>(value, "u16");
}

ChannelSink open_page_channel(AppHandle& app, std::string_view webview, std::uint64_t id) {
    const auto channels = app.states().get<PageChannels>();
    // Without a way to open channels the caller still gets a working sink. It reports false for
    // each message, so callers need no special case.
    if (!channels || !channels->open) return [](std::string_view) { return false; };
    return channels->open(webview, id);
}

std::expected<PageChannel, std::string> ArgDecoder<PageChannel>::decode(const json::Value& value) {
    // 2^53-1 is the largest integer up to which a JavaScript number holds every whole value
    // exactly, so an id within it reaches the page unchanged.
    constexpr std::uint64_t kLargestChannel = (std::uint64_t{1} << 53) - 1;
    constexpr std::string_view kExpected = "a channel {\"channel\": 1 to 2^53-1}";
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), kExpected).message);
    }
    const auto found = value.find("channel");
    // Exactly one member is allowed, so {"channel": 1, "x": 2} is refused although the channel
    // itself is good.
    if (value.size() != 1 || found == value.end()) {
        return std::unexpected(json::invalid_value("map", kExpected).message);
    }
    const auto number = decode_integer<std::uint64_t>(*found, "u64");
    // A wrong type, a zero and a too large number all get the same message, built from the
    // expected form above, in place of the one decode_integer gives.
    if (!number || *number == 0 || *number > kLargestChannel) {
        return std::unexpected(json::invalid_value(describe_json_value(*found), kExpected).message);
    }
    return PageChannel{*number};
}

std::string describe_json_value(const json::Value& value) {
    // The three number types are read with their own getters, so a large unsigned value or a
    // fraction is described as it was sent. Whatever no case names is called a map.
    switch (value.type()) {
        case json::Value::value_t::null:
            return "null";
        case json::Value::value_t::boolean:
            return json::describe_bool(value.get<bool>());
        case json::Value::value_t::number_unsigned:
            return json::describe_number(json::Number(value.get<std::uint64_t>()));
        case json::Value::value_t::number_integer:
            return json::describe_number(json::Number(value.get<std::int64_t>()));
        case json::Value::value_t::number_float:
            return json::describe_number(json::Number(value.get<double>()));
        case json::Value::value_t::string:
            return json::describe_string(value.get_ref<const std::string&>());
        case json::Value::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

Arguments read_arguments(std::string_view text) {
    Arguments arguments;
    // Puts the fault in the result instead of failing the call, and drops the members read so far,
    // so no command works with half of its arguments. The key stays empty unless one member's
    // value was at fault.
    auto failed = [&](const json::Error& error, std::string key = {}) {
        arguments.object = json::Value::object();
        arguments.fault = error.to_string();
        arguments.fault_key = std::move(key);
        return arguments;
    };
    json::Reader reader(text);
    if (reader.peek() != '{') {
        // Not an object: any other value reads as an object without keys, so each argument is missing.
        auto value = json::parse_value(text);
        // The text is still parsed in full, so that malformed input is reported as such and not as
        // missing arguments.
        if (!value) return failed(value.error());
        return arguments;
    }
    // Member by member, so that a value that does not decode is charged to its own key.
    if (auto entered = reader.enter_container(); !entered) return failed(entered.error());
    bool first = true;
    for (;;) {
        auto key = reader.next_key(first);
        if (!key) return failed(key.error());
        if (!*key) break;
        std::string name(**key);
        if (auto colon = reader.expect_colon(); !colon) return failed(colon.error());
        auto member = json::read_value(reader);
        if (!member) return failed(member.error(), std::move(name));
        // A key that comes twice keeps its last value.
        arguments.object[std::move(name)] = std::move(*member);
    }
    if (auto closed = reader.end_object(); !closed) return failed(closed.error());
    // A fault found only here, after the object has closed, still discards all the members.
    if (auto end = reader.finish(); !end) return failed(end.error());
    return arguments;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

// --- CommandTable ----------------------------------------------------------------------------

void CommandTable::add(std::string_view name, Runs runs, Runner runner) {
    // The checks run before the insertion, so a command enters the table only under a listed name
    // and with the listed way to run.
    const auto listed = std::find_if(kCommandNames.begin(), kCommandNames.end(),
                                     [&](const CommandName& command) { return command.name == name; });
    if (listed == kCommandNames.end()) {
        program_mistake(fmt::format("{} is not a command of the interface", name));
    }
    if (listed->runs != runs) {
        program_mistake(fmt::format("the command {} is registered to run the wrong way", name));
    }
    // emplace leaves an existing entry alone and reports false, which is how a second registration
    // is noticed.
    if (!commands_.emplace(std::string(name), Command{runs, std::move(runner)}).second) {
        program_mistake(fmt::format("the command {} is registered twice", name));
    }
}

const CommandTable::Command* CommandTable::find(std::string_view name) const {
    // Names of an impossible length are turned away before the table is searched.
    if (name.size() < kShortestName || name.size() > kLongestName) {
        return nullptr;
    }
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> names;
    for (const auto& [name, command] : commands_) {
        // The views point into the table's own keys, so they are valid only as long as the table
        // keeps those entries.
        names.push_back(name);
    }
    return names;
}

std::string CommandTable::missing_key_reason(std::string_view name, std::string_view key) {
    return fmt::format("command {} missing required key {}", name, key);
}

std::optional<Reply> CommandTable::undecodable(std::string_view name, std::span<const std::string_view> keys,
                                               const Arguments& arguments) {
    // A command that takes no arguments ignores a fault in them and runs all the same.
    if (!arguments.fault || keys.empty()) return std::nullopt;
    // The blame goes to the faulty key if the command knows it, otherwise to its first key. With
    // keys deck and title, a bad value under title names title, while a syntax fault, which has no
    // key, names deck.
    const bool named = std::find(keys.begin(), keys.end(), arguments.fault_key) != keys.end();
    return rejection(invalid_args_text(named ? arguments.fault_key : keys.front(), name, *arguments.fault));
}

Reply CommandTable::rejection(std::string_view text) {
    return Reply{false, Json::string(text).text};
}

Reply CommandTable::reply_of(Answer answer) {
    if (answer) {
        return Reply{true, std::move(answer->text)};
    }
    // Each alternative of the error has its own to_json_text, so the visitor needs no case per
    // type.
    return std::visit([](const auto& error) { return Reply{false, error.to_json_text()}; }, answer.error());
}

// --- Dispatcher ------------------------------------------------------------------------------

void Dispatcher::run(CommandContext& context, const CommandTable::Command& command, Invocation& invocation) {
    // The page is answered once: a body that throws after answering changes nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [answered, respond = std::move(invocation.respond)](Reply reply) {
        // exchange sets the flag and returns its old value, so the first caller sees false and
        // sends, and every later one sees true and is dropped.
        if (!answered->exchange(true)) {
            respond(std::move(reply));
        }
    };
    try {
        command.run(context, read_arguments(invocation.arguments), respond);
    } catch (...) {
        // Whatever is thrown ends here, so it reaches neither the caller nor the runtime, and the
        // page gets an internal error if the body had not answered yet.
        respond(internal_error_reply());
    }
}

bool Dispatcher::dispatch_command(Invocation invocation) {
    const CommandTable::Command* command = table_.find(invocation.name);
    if (command == nullptr) {
        // The responder has not been used at this point, so answering is left to the caller.
        return false;
    }
    // A quick command runs on the calling thread and its body has returned before this call does,
    // so it holds up the caller for as long as it takes.
    if (command->runs == Runs::quick) {
        CommandContext context{app_, invocation.webview};
        run(context, *command, invocation);
        return true;
    }
    // The invocation moves into the task, and the context is built inside from that copy because
    // the caller's own is gone by then. The lambda is mutable since run moves the responder out.
    // The dispatcher and its table must outlive the task, which holds pointers to both.
    app_.runtime().spawn([this, command, invocation = std::move(invocation)]() mutable {
        CommandContext context{app_, invocation.webview};
        run(context, *command, invocation);
    });
    return true;
}

void Dispatcher::handle(Invocation invocation) {
    // The responder and the name are copied before the invocation is moved away; they are needed
    // only if no command has that name.
    Responder respond = invocation.respond;
    const std::string name = invocation.name;
    if (!dispatch_command(std::move(invocation))) {
        respond(Reply{false, Json::string(command_not_found_text(name)).text});
    }
}

}  // namespace fernwick
