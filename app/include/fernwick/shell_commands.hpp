// The commands whose bodies belong to the application shell itself. Each subsystem registers its
// own commands beside these; see dispatcher.hpp.
#pragma once

#include "fernwick/dispatcher.hpp"

namespace fernwick {

// shared_link_pending, shared_link_clear, open_legal_page, open_support_page, ready, translucent.
void register_shell_commands(CommandTable& table);

}  // namespace fernwick
