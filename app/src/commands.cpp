/*
 * Fills the command table by calling the registration function of each feature area in turn. Every
 * one of them ends in CommandTable::add, which ends the program if a name is not in the interface
 * list, is registered twice or is given the wrong way to run.
 */
#include "fernwick/commands.hpp"

#include "fernwick/account/account.hpp"
#include "fernwick/account/profile_languages.hpp"
#include "fernwick/account/service_pages.hpp"
#include "fernwick/account/sign_in.hpp"
#include "fernwick/agent_commands.hpp"
#include "fernwick/card_commands.hpp"
#include "fernwick/deck_commands.hpp"
#include "fernwick/live/live_commands.hpp"
#include "fernwick/live/live_store_command.hpp"
#include "fernwick/profile/profile_request.hpp"
#include "fernwick/settings_commands.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/shell_commands.hpp"
#include "fernwick/study_commands.hpp"
#include "fernwick/transfer/assistant_commands.hpp"
#include "fernwick/transfer/export_commands.hpp"
#include "fernwick/transfer/import_commands.hpp"
#include "fernwick/updates/error_reports.hpp"
#include "fernwick/updates/update_commands.hpp"
#include "fernwick/view_commands.hpp"

namespace fernwick {

// The order of the calls carries no meaning, as a command is found by its name and a second
// registration of a name never replaces the first. A new feature area needs its own call here:
// without it its commands stay out of the table, and the dispatcher answers them as not found.
void register_app_commands(CommandTable& table) {
    register_shell_commands(table);
    register_view_commands(table);
    register_deck_commands(table);
    register_card_commands(table);
    register_study_commands(table);
    register_settings_commands(table);
    register_agent_commands(table);
    account::register_account_commands(table);
    account::register_sign_in_commands(table);
    account::register_service_page_commands(table);
    account::register_profile_language_commands(table);
    transfer::register_import_commands(table);
    transfer::register_export_commands(table);
    transfer::register_assistant_commands(table);
    register_live_store_commands(table);
    register_live_commands(table);
    profile::register_profile_commands(table);
    sharing::register_sharing_request(table);
    updates::register_update_commands(table);
    updates::register_error_report_commands(table);
}

}  // namespace fernwick
