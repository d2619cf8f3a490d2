// Advisory locks on files and folders (flock), and who holds one.
//
// A process that waits for a lock its parent (or the parent's parent) holds, while that
// parent waits for it to end, waits for ever. The kernel lists every lock in /proc/locks with
// the process that took it and the file it is on; walking our parents' chain tells whether
// such a wait could ever end.
#pragma once

namespace tarn {

// flock(fd, operation), taken again when a signal interrupts the wait. False when the lock
// was not taken (errno says why: EWOULDBLOCK for LOCK_NB on a held lock, or no flock here).
bool flock_retrying(int fd, int operation);

// True when a flock on the file open at `fd` is listed for this process's parent or any
// process above it. False when none is, or when /proc cannot tell.
bool flock_held_by_ancestor(int fd);

}  // namespace tarn
