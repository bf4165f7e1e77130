/*
 * Turns the command line into one subcommand call and its result into an exit code. `run` has
 * `describe` register the options with CLI11, parses, and then asks which subcommand was parsed.
 * Parsing writes straight into the fields of one Subcommands object, which the dispatch then
 * reads. Command-line mistakes and failures both end in exit code 2 with a message on the error
 * stream, while other codes come from the subcommand itself.
 */
#include <iostream>

#include <CLI/CLI.hpp>

#include "fernctl.hpp"

namespace fernctl {

namespace {

constexpr const char* description = "Check Fernwick decks and read the deck format.";

// The App pointers belong to the parent CLI::App and are valid only while it lives. CLI11 keeps
// references to `files`, `json` and `help_topic`, so this object must stay in place from
// `describe` until parsing is done.
struct Subcommands {
    CLI::App* check;
    CLI::App* schema;
    CLI::App* guide;
    CLI::App* path;
    CLI::App* list;
    CLI::App* help;
    std::vector<std::string> files;
    bool json = false;
    std::vector<std::string> help_topic;
};

void describe(CLI::App& app, Subcommands& commands) {
    app.description(description);
    app.set_version_flag("-V,--version", std::string("fernctl ") + version, "Print version");
    // Exactly one subcommand is required; a missing one surfaces in `run` as CLI::RequiredError.
    app.require_subcommand(1);
    commands.check = app.add_subcommand(
        "check", "Check decks: every deck in the library, or the files given. Exits 1 if any has errors");
    commands.check->add_option("files", commands.files, "Deck files to check")->type_name("FILES");
    commands.check->add_flag("--json", commands.json, "Print the results as JSON");
    commands.schema = app.add_subcommand("schema", "Print the deck format's JSON Schema");
    commands.guide = app.add_subcommand("guide", "Print the guide for agents (the library's AGENTS.md)");
    commands.path = app.add_subcommand("path", "Print the library folder");
    commands.list = app.add_subcommand("list", "List the decks in the library");
    commands.help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    commands.help->add_option("subcommand", commands.help_topic, "The subcommand to explain")->type_name("COMMAND");
}

// The help of the program, or of the subcommand `help` names. Formatted directly: `App::help`
// would describe the parsed `help` subcommand itself.
int print_help(CLI::App& app, const std::vector<std::string>& topic, Context& context) {
    const auto& formatter = *app.get_formatter();
    if (topic.empty()) {
        context.out << formatter.make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        return 0;
    }
    // The empty filter makes CLI11 return all registered subcommands; the call without an argument
    // would return just the parsed ones.
    for (auto* subcommand : app.get_subcommands({})) {
        if (subcommand->get_name() == topic.front() && topic.size() == 1) {
            context.out << formatter.make_help(subcommand, app.get_name() + " " + subcommand->get_name(),
                                               CLI::AppFormatMode::Normal);
            return 0;
        }
    }
    context.err << "error: unrecognized subcommand '" << printable(topic.front()) << "'\n\n"
                << "For more information, try '--help'.\n";
    return 2;
}

}  // namespace

int run(int argc, char** argv, Context& context) {
    CLI::App app;
    app.name(argc > 0 ? path_text(std::filesystem::path(argv[0]).filename()) : "fernctl");
    Subcommands commands;
    describe(app, commands);

    // Handled before parsing, which would otherwise report a missing subcommand instead of showing
    // the help.
    if (argc <= 1) {
        context.err << app.help();
        return 2;
    }
    // The handlers run from specific to general: help, version and RequiredError all derive from
    // ParseError, so putting that one first would turn `--help` into an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        context.out << app.help();  // the chosen subcommand's help when there is one
        return 0;
    } catch (const CLI::CallForVersion&) {
        context.out << "fernctl " << version << "\n";
        return 0;
    } catch (const CLI::RequiredError& error) {
        // An unknown first word leaves the subcommand missing; naming the word helps more.
        if (app.remaining().empty()) {
            // The code that `exit` returns is ignored on purpose of a uniform 2 for every usage
            // error.
            app.exit(error, context.out, context.err);
        } else {
            app.exit(CLI::ExtrasError(app.remaining()), context.out, context.err);
        }
        return 2;
    } catch (const CLI::ParseError& error) {
        app.exit(error, context.out, context.err);
        return 2;
    }

    Outcome outcome = 0;
    if (commands.check->parsed()) {
        outcome = check_decks(context, commands.files, commands.json);
    } else if (commands.schema->parsed()) {
        outcome = print_schema(context);
    } else if (commands.guide->parsed()) {
        outcome = print_guide(context);
    } else if (commands.path->parsed()) {
        outcome = print_path(context);
    } else if (commands.list->parsed()) {
        outcome = list_decks(context);
    } else if (commands.help->parsed()) {
        return print_help(app, commands.help_topic, context);
    }
    // printable keeps the message on one line even when it quotes a path containing control
    // characters.
    if (auto* failure = std::get_if<Failure>(&outcome)) {
        context.err << "fernctl: " << printable(failure->message) << "\n";
        return 2;
    }
    return std::get<int>(outcome);
}

}  // namespace fernctl
