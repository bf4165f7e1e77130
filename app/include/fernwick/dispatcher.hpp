// The command dispatcher: the one way the web interface reaches the native side.
//
// The page invokes a command by name with a JSON object of arguments. `Dispatcher` matches the
// name against the `CommandTable`, decodes the arguments the command declares, runs its body
// either at once (quick commands, on the calling thread) or as a task on the runtime, and answers
// with a `Reply`: the result as JSON text, or a rejection as JSON text (a `CommandError` object,
// or a string for an unknown command or undecodable arguments). Replies are JSON text, not values,
// so that the fixed key order of a view survives.
//
// Registering a command: each subsystem adds its commands with `CommandTable::quick` or
// `CommandTable::task`, naming the argument keys and the body:
//
//     table.task<std::string, std::optional<bool>>("set_deck_reverse", {"deck", "on"},
//         [](CommandContext& context, std::string deck, std::optional<bool> on) -> Answer { ... });
//
// Each argument type needs an `ArgDecoder` specialisation. Only the names of the program's
// command list may be registered, each with its fixed way of running; a name that is not
// registered answers "Command {name} not found".
//
// Thread-safety: register every command before the first dispatch; afterwards the table is read
// only and the dispatcher may be called from any thread. A body that throws answers "internal".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick {

// What the page receives: `ok` with the result's JSON text, or a rejection with the error's.
struct Reply {
    bool ok = false;
    std::string json;
    bool operator==(const Reply&) const = default;
};

using Responder = std::function<void(Reply)>;

// One call from the page, as the window host delivers it.
struct Invocation {
    std::string name;
    std::string arguments = "{}";  // the JSON text of the arguments object
    std::string webview = "main";  // the label of the calling webview
    Responder respond;             // called exactly once for a handled command
};

// The JSON text of a body's success value.
struct Json {
    std::string text;
    static Json null() { return {"null"}; }
    static Json boolean(bool value) { return {value ? "true" : "false"}; }
    static Json string(std::string_view value);
    static Json value(const fernwick_core::json::Value& value);
};

using CommandFailure = std::variant<CommandError, FixedCommandError>;
using Answer = std::expected<Json, CommandFailure>;
// Takes the answer of a body that finishes later (after work on the blocking pool); call it once.
using AnswerSink = std::function<void(Answer)>;

struct CommandContext {
    AppHandle& app;
    std::string webview;
};

// Decodes one argument of type T from its JSON value; the error is the reader's message, such as
// "invalid type: integer `5`, expected a string".
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static std::expected<std::string, std::string> decode(const fernwick_core::json::Value& value);
};

template <>
struct ArgDecoder<bool> {
    static std::expected<bool, std::string> decode(const fernwick_core::json::Value& value);
};

// Integers of a fixed width: another kind of value is refused as "invalid type", an integer out of
// range as "invalid value" ("invalid value: integer `-1`, expected u32").
template <>
struct ArgDecoder<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> decode(const fernwick_core::json::Value& value);
};
template <>
struct ArgDecoder<std::int64_t> {
    static std::expected<std::int64_t, std::string> decode(const fernwick_core::json::Value& value);
};

// Any JSON value, taken as it is: for arguments whose reading failures the body answers itself.
template <>
struct ArgDecoder<fernwick_core::json::Value> {
    static std::expected<fernwick_core::json::Value, std::string> decode(const fernwick_core::json::Value& value) {
        return value;
    }
};

// An optional argument may be absent or null.
template <class T>
struct ArgDecoder<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> decode(const fernwick_core::json::Value& value) {
        if (value.is_null()) {
            return std::nullopt;
        }
        auto decoded = ArgDecoder<T>::decode(value);
        if (!decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
        return std::optional<T>(std::move(*decoded));
    }
};

// The arguments object as the page sent it. Text that does not decode keeps the reader's reason
// (its message with the position) and, when the fault lies in one member's value, that member's key.
struct Arguments {
    fernwick_core::json::Value object = fernwick_core::json::Value::object();
    std::optional<std::string> fault;
    std::string fault_key;
};
Arguments read_arguments(std::string_view text);

// How the reader names a value that is not what was asked for: "integer `5`", "string \"a\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const fernwick_core::json::Value& value);

// The rejection text of an argument that could not be decoded.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// The rejection text of a name that is not a command.
std::string command_not_found_text(std::string_view name);

// A unit enumeration read from a JSON value: its name as a string, or an object whose one key is
// the name and whose value is null. `names` holds the variants' names in the enumeration's order.
template <class Enum, std::size_t N>
std::expected<Enum, std::string> decode_unit_enum(const fernwick_core::json::Value& value,
                                                  const std::array<std::string_view, N>& names) {
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        if (value.size() != 1) {
            return std::unexpected(fernwick_core::json::invalid_value("map", "map with a single key").message);
        }
        if (!value.begin().value().is_null()) {
            return std::unexpected(
                fernwick_core::json::invalid_type(describe_json_value(value.begin().value()), "unit variant").message);
        }
        name = &value.begin().key();
    } else {
        return std::unexpected(fernwick_core::json::invalid_type(describe_json_value(value), "string or map").message);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (*name == names[i]) {
            return static_cast<Enum>(i);
        }
    }
    return std::unexpected(fernwick_core::json::unknown_variant(*name, names).message);
}

template <class T>
inline constexpr bool is_optional_argument = false;
template <class T>
inline constexpr bool is_optional_argument<std::optional<T>> = true;

enum class Runs { quick, task };

// A command of the program's list: its name and how it runs.
struct CommandName {
    std::string_view name;
    Runs runs;
};

// Every command the interface may call, by name length: quick commands run on the calling
// thread, all others as tasks.
extern const std::array<CommandName, 61> kCommandNames;

class CommandTable {
public:
    // Decodes the arguments and runs the body, which sends the reply through the responder.
    using Runner = std::function<void(CommandContext&, const Arguments& arguments, Responder)>;

    struct Command {
        Runs runs;
        Runner run;
    };

    // Argument keys are string literals; the body takes the decoded arguments in key order.
    template <class... A>
    void quick(std::string_view name, std::array<std::string_view, sizeof...(A)> keys,
               std::type_identity_t<std::function<Answer(CommandContext&, A...)>> body) {
        add(name, Runs::quick, make_runner<A...>(name, keys, std::move(body)));
    }
    template <class... A>
    void task(std::string_view name, std::array<std::string_view, sizeof...(A)> keys,
              std::type_identity_t<std::function<Answer(CommandContext&, A...)>> body) {
        add(name, Runs::task, make_runner<A...>(name, keys, std::move(body)));
    }
    // A task whose body answers later through its AnswerSink instead of returning the answer, so
    // that no worker waits while blocking work runs.
    template <class... A>
    void task_async(std::string_view name, std::array<std::string_view, sizeof...(A)> keys,
                    std::type_identity_t<std::function<void(CommandContext&, AnswerSink, A...)>> body) {
        add(name, Runs::task, make_async_runner<A...>(name, keys, std::move(body)));
    }

    // The command of that exact name (case-sensitive), if registered.
    const Command* find(std::string_view name) const;
    std::vector<std::string_view> names() const;

private:
    // Aborts the program when `name` is not in kCommandNames, runs otherwise than listed, or is
    // registered twice: each is a mistake in the program itself.
    void add(std::string_view name, Runs runs, Runner runner);

    template <class... A, std::size_t... I>
    static std::expected<std::tuple<A...>, Reply> decode_all(
        [[maybe_unused]] std::string_view name, [[maybe_unused]] const std::array<std::string_view, sizeof...(A)>& keys,
        [[maybe_unused]] const Arguments& arguments, std::index_sequence<I...>) {
        std::tuple<std::optional<A>...> decoded;
        std::optional<Reply> failure = undecodable(name, keys, arguments);
        (decode_one<A>(name, keys[I], arguments.object, std::get<I>(decoded), failure), ...);
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
        return std::tuple<A...>(std::move(*std::get<I>(decoded))...);
    }

    template <class T>
    static void decode_one(std::string_view name, std::string_view key, const fernwick_core::json::Value& arguments,
                           std::optional<T>& out, std::optional<Reply>& failure) {
        if (failure) {
            return;
        }
        auto result = decode_argument<T>(name, key, arguments);
        if (!result) {
            failure = std::move(result.error());
            return;
        }
        out.emplace(std::move(*result));
    }

    template <class T>
    static std::expected<T, Reply> decode_argument(std::string_view name, std::string_view key,
                                                   const fernwick_core::json::Value& arguments) {
        static const fernwick_core::json::Value null_value;
        const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
        const bool present = arguments.is_object() && found != arguments.end();
        if (!present && !is_optional_argument<T>) {
            return std::unexpected(rejection(invalid_args_text(key, name, missing_key_reason(name, key))));
        }
        auto decoded = ArgDecoder<T>::decode(present ? *found : null_value);
        if (!decoded) {
            return std::unexpected(rejection(invalid_args_text(key, name, decoded.error())));
        }
        return std::move(*decoded);
    }

    template <class... A>
    static Runner make_runner(std::string_view name, std::array<std::string_view, sizeof...(A)> keys,
                              std::type_identity_t<std::function<Answer(CommandContext&, A...)>> body) {
        return make_async_runner<A...>(name, keys,
                                       [body = std::move(body)](CommandContext& context, AnswerSink sink, A... values) {
                                           sink(body(context, std::move(values)...));
                                       });
    }

    template <class... A>
    static Runner make_async_runner(std::string_view name, std::array<std::string_view, sizeof...(A)> keys,
                                    std::type_identity_t<std::function<void(CommandContext&, AnswerSink, A...)>> body) {
        return [name = std::string(name), keys, body = std::move(body)](CommandContext& context,
                                                                        const Arguments& arguments, Responder respond) {
            auto decoded = decode_all<A...>(name, keys, arguments, std::index_sequence_for<A...>{});
            if (!decoded) {
                respond(std::move(decoded.error()));
                return;
            }
            AnswerSink sink = [respond](Answer answer) { respond(reply_of(std::move(answer))); };
            std::apply([&](A&... values) { body(context, std::move(sink), std::move(values)...); }, *decoded);
        };
    }

    static std::string missing_key_reason(std::string_view name, std::string_view key);
    // The rejection of arguments text that did not decode, naming the key whose value holds the
    // fault (the first key when the fault lies elsewhere); none when it decoded or when the
    // command takes no arguments.
    static std::optional<Reply> undecodable(std::string_view name, std::span<const std::string_view> keys,
                                            const Arguments& arguments);
    static Reply rejection(std::string_view text);
    static Reply reply_of(Answer answer);

    std::map<std::string, Command, std::less<>> commands_;
};

class Dispatcher {
public:
    Dispatcher(AppHandle& app, const CommandTable& table) : app_(app), table_(table) {}

    // True when the name is a registered command: a quick command has answered before this
    // returns, a task answers once the runtime has run it. False leaves the invocation unanswered
    // (the host rejects it with command_not_found_text).
    bool dispatch_command(Invocation invocation);
    // dispatch_command, answering "Command {name} not found" itself for an unknown name.
    void handle(Invocation invocation);

private:
    static void run(CommandContext& context, const CommandTable::Command& command, Invocation& invocation);

    AppHandle& app_;
    const CommandTable& table_;
};

}  // namespace fernwick
