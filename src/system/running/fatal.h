// The one way the process dies of a failure it cannot go on from.
#pragma once

// Ends the process because memory ran out: removes the temporary file of a save in progress, writes
// "phi: out of memory" to standard error once, whichever threads get here, and exits with status 1.
// For std::set_new_handler and every allocation that fails.
[[noreturn]] void outofmemory();
