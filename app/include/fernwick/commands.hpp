// The program's dispatch table: the shell's own commands and those of the library, deck, card,
// study and settings subsystem. The window host registers this table with its dispatcher.
//
// Thread-safety: call once, before the first dispatch.
#pragma once

#include "fernwick/dispatcher.hpp"

namespace fernwick {

void register_app_commands(CommandTable& table);

}  // namespace fernwick
