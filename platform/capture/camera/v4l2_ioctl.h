// A V4L2 request, made again when a signal interrupts it.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>

namespace kelvora::capture::camera {

inline int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace kelvora::capture::camera
