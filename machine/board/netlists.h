// The board's netlist texts, compiled into the program.
#pragma once

namespace do909::netlists {

// The text of the circuit called `name` (exact, case-sensitive), or null.
// Texts are NUL-terminated and live as long as the process. Thread-safe.
const char* find (const char* name);

} // namespace do909::netlists
