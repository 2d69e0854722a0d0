// Lowers one of the process's resource limits while it lives. A write beyond
// the file size limit then fails (a short write, then EFBIG) instead of
// raising SIGXFSZ, as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace spectrova::testing {

class ResourceLimit {
 public:
  ResourceLimit(int resource, rlim_t limit) : resource_(resource) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(resource_, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    setrlimit(resource_, &lowered);
  }
  ~ResourceLimit() {
    setrlimit(resource_, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  int resource_;
  rlimit previous_;
  void (*previous_handler_)(int);
};

}  // namespace spectrova::testing
