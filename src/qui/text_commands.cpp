/*
 * Holds the set of multi-line commands, which is empty until init_multiline_commands fills it;
 * calling that again changes nothing.
 */
#include "qui/text_commands.hpp"

namespace qui {

std::unordered_set<int64_t> multiline_commands;

void init_multiline_commands() {
    multiline_commands = {TEXT_COMMAND_NEWLINE, TEXT_COMMAND_LINE_UP, TEXT_COMMAND_LINE_DOWN,
                          TEXT_COMMAND_SELECT_LINE_UP, TEXT_COMMAND_SELECT_LINE_DOWN};
}

}  // namespace qui
