// The temporary file of the save in progress: made beside the file it will replace, and removed,
// when it is still live, by whichever path ends the save or the process.
#pragma once

#include <string>

// 0 when a temporary file in folder (with its final slash; "" for the current folder) has a path
// the system accepts; otherwise ENAMETOOLONG.
int temporaryfits(const std::string& folder);

// Creates the temporary file in folder and records it, with no signal handled in between; the
// descriptor, or -1 with errno set.
int maketemporary(const std::string& folder);

// The path of the temporary file last made.
const char* temporarypath();

// Removes the temporary file when one is live. Safe in a signal handler.
void droptemporary();

// Where another thread is making the temporary file now (with every signal blocked there), sends it
// signalnumber, which it takes once the file is made and recorded, and returns true; false on the
// thread that makes it, or where none is being made. Safe in a signal handler: a handler that ends
// the process on any thread hands its signal on this way, so that no file is left half recorded.
bool handtomaker(int signalnumber);

// The temporary file has been renamed into place: it is no longer removed.
void keeptemporary();
