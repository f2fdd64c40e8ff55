#pragma once
// A second start of the program on the same folder brings the running
// program's window forward instead of starting again. The program that holds
// the folder's lock listens on a local socket beside the lock (in the user's
// runtime folder, readable by that user only); a second start asks it through
// that socket and ends when it answers.
#include <QString>

namespace running {

// Starts listening for the program that holds `folder`'s lock (once per run;
// again after a log-out changes nothing).
void listen(const QString& folder);

// Asks the program running on `folder` to bring its window forward. True when
// it answered that it did, within `timeoutMs`.
bool askToRaise(const QString& folder, int timeoutMs = 5000);

// The socket's path for `folder`.
QString socketPath(const QString& folder);

}  // namespace running
