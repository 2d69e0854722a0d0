/*
 * Checks paths and reads whole files under a size cap. read_bounded first stats the path, then
 * opens it without blocking and checks the opened descriptor again. It then reads through zlib or
 * plain read until end of file or until the cap is passed.
 */
#include "common/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <stdexcept>

namespace spectrova::detail {

void require_valid_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument("Path contains a NUL character.");
  }
}

void require_regular_file(const std::string& path) {
  require_valid_path(path);
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) throw std::runtime_error("Cannot open: " + path);
  if (!S_ISREG(named.st_mode)) throw std::runtime_error("Not a regular file: " + path);
}

std::optional<std::string> read_bounded(const std::string& path, std::size_t largest,
                                        bool inflate) {
  require_regular_file(path);
  // O_NONBLOCK: a FIFO put at path since the check opens without waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open: " + path);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    throw std::runtime_error("Not a regular file: " + path);
  }
  // gzdopen takes the descriptor over, and reads a file that is not gzip as it is.
  const gzFile file = inflate ? gzdopen(fd, "rb") : nullptr;
  if (inflate && file == nullptr) {
    ::close(fd);
    throw std::runtime_error("Cannot read: " + path);
  }
  std::string text;
  char buffer[1 << 16];
  bool failed = false;
  // The loop stops once more than largest bytes are held, so at most largest plus one 64 KiB
  // buffer is ever kept.
  while (text.size() <= largest) {
    const long read = file != nullptr ? gzread(file, buffer, sizeof buffer)
                                      : ::read(fd, buffer, sizeof buffer);
    // A negative count marks the read as failed and ends the loop, and zero is end of file.
    if (read < 0) failed = true;
    if (read <= 0) break;
    text.append(buffer, static_cast<std::size_t>(read));
  }
  if (file != nullptr) {
    int error = Z_OK;
    gzerror(file, &error);
    failed = failed || (error != Z_OK && error != Z_BUF_ERROR);
    gzclose(file);
  } else {
    ::close(fd);
  }
  // The size check comes first, so an over-long file gives nullopt even when a later read failed.
  if (text.size() > largest) return std::nullopt;
  if (failed) throw std::runtime_error("Cannot read: " + path);
  return text;
}

}  // namespace spectrova::detail
