// A descriptor closed with its owner, on every way out, a throw included. As
// a class member it is closed even when a later member's construction throws
// (a buffer's std::bad_alloc), which the class's own destructor would not do.
#pragma once

#include <unistd.h>

namespace platform {

struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;  // negative: none
};

}  // namespace platform
