// Saving text as a file: replaced whole or left as it was, written in place only where it cannot be
// replaced, and never left half written by a second save or an interrupt.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/output/textpieces.h"
#include "system/saving/savetarget.h"

// Saves text as the file name stands for (findsavetarget). A name that stands for an open
// descriptor is written through that descriptor, from its current position, as standard output is
// written; a device or pipe is written as it is. A regular file is written as a temporary file in
// its folder, synced, given the earlier file's permission bits (never setuid, setgid or sticky) and,
// where the process may, its owner and group, then renamed over it, and the folder synced. Where the
// folder takes no new files, or refuses the rename (a sticky folder), but the file exists and is
// writable, the file is written in place: under an exclusive lock (a second save waits for the
// first), with its space reserved first so that a full disk leaves it as it was, cut to length once
// written, and with a signal sent to end the process acted on only once it is written whole. A
// signal that would end the process during the save otherwise removes the temporary file and then
// ends the process by the same signal. Returns "" or the reason of the failure, with no temporary
// file left and, unless a write in place failed part way (an I/O error, not a full disk), the
// earlier file as it was. written, when given, counts the bytes written.
std::string savefile(const std::string& name, const textsource& text, std::atomic<std::uint64_t>* written = nullptr);

// The same for text held whole.
std::string savefile(const std::string& name, std::string_view text, std::atomic<std::uint64_t>* written = nullptr);

// The one-line message of a failed save of name: "phi: cannot save NAME: REASON", the name quoted
// as a shell would take it back.
std::string savefailure(const std::string& name, const std::string& reason);

// Called, when set, once the temporary file is written and before it is synced: lets a test hold a
// save open or interrupt it.
extern void (*savefiletesthook)();
