/*
 * Gathers the registration of the shared-link, browser and window commands into one call on the
 * given table.
 */
#include "fernwick/shell_commands.hpp"

#include "fernwick/browser.hpp"
#include "fernwick/setup.hpp"
#include "fernwick/shared_link.hpp"

namespace fernwick {

void register_shell_commands(CommandTable& table) {
    shared_link::register_shared_link_commands(table);
    register_browser_commands(table);
    register_window_commands(table);
}

}  // namespace fernwick
