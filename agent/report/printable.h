#pragma once

#include <cstddef>
#include <string>

// A name or path from outside (an option, a file, the air) as it may go into
// a message or onto a terminal: control characters escaped (\n, \xNN), the C1
// controls, line separators and bidirectional overrides of UTF-8 too (\uNNNN),
// and each byte that is not UTF-8 (\xNN), so that a message stays one line
// and the terminal acts on none of it; cut after limit characters with an
// ellipsis.
std::string printable(const std::string &text, std::size_t limit = 64);
