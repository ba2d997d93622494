// The lock file that dial-out programs (minicom, cu, the uucp tools) take
// for a serial port: LCK..<name> in the system's lock directory, holding
// the owner's process number as ten digits and a newline.
#pragma once

#include <cstddef>

namespace comdrive {

// The name after "LCK.." for a device path: the path below /dev/ with its
// slashes as underscores ("/dev/ttyUSB0" gives "ttyUSB0"), or the last
// component of any other path.
void UucpLockName(const char* devicePath, char* out, std::size_t size);

// Takes the lock for `devicePath` in `lockDir`. A lock left by a process
// that no longer runs is removed first. Returns 0 when the lock is ours (or
// the directory cannot be written, where no lock is kept), else the number
// of the live process that holds it (negative: the lock file could not be
// read or written, with errno set). `lockPath` receives the lock's path
// when it was taken, "" otherwise.
long TakeUucpLock(const char* lockDir, const char* devicePath, char* lockPath, std::size_t size);

// The live process whose lock for `devicePath` is in `lockDir`, or 0.
long UucpLockHolder(const char* lockDir, const char* devicePath);

// Removes a lock taken by TakeUucpLock (its path as returned).
void ReleaseUucpLock(const char* lockPath);

// The system's lock directory: /run/lock, else /var/lock; nullptr when
// neither is there.
const char* SystemLockDirectory();

}  // namespace comdrive
