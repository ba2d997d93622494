// Process-level services of the host: the log's destination and the
// requests to stop that arrive from outside.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace comdrive {

// Opens the log under the name the operator gave: "CON" (any case) is the
// console, "NUL" (any case) discards, anything else is a host path. Text
// mode, earlier content replaced. A file is locked first, so a second server
// given the same name cannot empty the log of one that runs. nullptr when it
// cannot be opened, with the reason in `why` (naming the path).
std::FILE* OpenLogFile(const char* name, char* why, std::size_t whySize);

// Calls onStop(context) when the process is asked to end (interrupt,
// termination, hang-up). onStop must only set a flag.
void AttachStopRequest(void (*onStop)(void*), void* context);

// True once such a request has arrived: waits without a limit of their own
// are not started any more, so the request is seen soon.
bool StopPending();

// True once after the operator asked from outside that every open file be
// closed (SIGUSR1 on Linux; Windows has no such signal, F8 serves there).
bool TakeCloseRequest();

// The program's arguments in UTF-8, the form every name takes inside the
// program (Windows hands main its ANSI code page, which cannot spell every
// name).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A file named by a UTF-8 path opened with fopen's `mode` (on Windows
// through the wide call, so any name opens); nullptr and errno set when
// it cannot be.
std::FILE* OpenNamedFile(const std::string& path, const char* mode);

// The name of the user the program runs as (its effective user), for
// messages about rights; its number where it has no name.
std::string RunningUser();

// The usage lines of --device on this system, each ending in a line break.
const char* DeviceOptionsHelp();

}  // namespace comdrive
