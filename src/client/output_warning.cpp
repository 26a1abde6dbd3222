/*
 * Default warning path: a message goes to standard error, newline-ended and flushed, until another
 * sink is assigned.
 */
#include "client/output_warning.hpp"

#include <cstdio>

namespace libsorn::client {

void WriteWarningToStderr(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

WarningSink output_warning = WriteWarningToStderr;

}  // namespace libsorn::client
