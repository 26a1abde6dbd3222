#pragma once
// The process-wide sink through which client code reports non-fatal messages.
// At load it writes to standard error; the bindings replace it at import so
// that messages become Python warnings.

#include <functional>
#include <string>

namespace libsorn::client {

using WarningSink = std::function<void(const std::string&)>;

// Writes the message and a newline to standard error and flushes.
void WriteWarningToStderr(const std::string& message);

// Never empty. Assign a new writer to replace it; there is no lock, so
// replace it only while no client runs, and call it only on the thread that
// owns the writer's resources (the Python caller's thread once replaced).
extern WarningSink output_warning;

}  // namespace libsorn::client
