#include "loader/file_access.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/blocking.hpp"
#include "core/interrupt.hpp"

namespace libsorn::loader {

OpenedFile OpenFile(const std::string& path, int flags) {
  for (;;) {
    const OpenedFile got = utility::RunBlocking([&] {
      const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
      return OpenedFile{fd, fd < 0 ? errno : 0};
    });
    if (got.fd >= 0 || got.error != EINTR) return got;
    CheckInterrupt();
  }
}

int WaitReady(int fd, short events) noexcept {
  ::pollfd ready{fd, events, 0};
  const int count = ::poll(&ready, 1, kWaitSliceMs);
  return count > 0 ? 0 : count == 0 ? EAGAIN : errno;
}

}  // namespace libsorn::loader
