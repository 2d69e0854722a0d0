#include "common/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

#include "common/paths.hpp"

namespace spectrova::detail {
namespace {

std::string random_tag() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string tag(12, '0');
  for (char& c : tag) c = kHex[device() % 16];
  return tag;
}

// The file a write to target lands on: target itself, or for a symbolic link
// the file at the end of its chain. Empty when target exists and that file is
// not a regular one.
std::string file_replaced(const std::string& target) {
  struct stat link {};
  if (::lstat(target.c_str(), &link) != 0) return target;  // a new file
  if (S_ISREG(link.st_mode)) return target;
  if (!S_ISLNK(link.st_mode)) return {};
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(target.c_str(), nullptr),
                                                             &std::free);
  struct stat named {};
  if (!resolved || ::stat(resolved.get(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
  return resolved.get();
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  require_valid_path(target);
  final_ = file_replaced(target);
  if (final_.empty()) throw std::runtime_error("Not a regular file: " + target);
  const std::size_t slash = final_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = folder + ".spectrova-" + random_tag() + "-" + name;
    // 0666 lets the process umask decide the permissions, as for any new file.
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Failed to open file for writing: " + target);
}

ReplacementFile::~ReplacementFile() {
  if (gz_ != nullptr) gzclose(static_cast<gzFile>(gz_));
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) std::remove(temp_path_.c_str());
}

void ReplacementFile::failed() const {
  throw std::runtime_error("Failed while writing file: " + target_);
}

void ReplacementFile::set_gzip() {
  // zlib closes the descriptor it is given, so it gets its own; the original
  // stays open for the fsync after the compressed stream is complete.
  const int own = ::dup(fd_);
  if (own < 0) failed();
  gz_ = gzdopen(own, "wb");
  if (gz_ == nullptr) {
    ::close(own);
    failed();
  }
}

void ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, INT_MAX / 2);
    ssize_t written;
    if (gz_ != nullptr) {
      written = gzwrite(static_cast<gzFile>(gz_), data, static_cast<unsigned>(chunk));
      if (written <= 0) failed();
    } else {
      written = ::write(fd_, data, chunk);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) failed();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ReplacementFile::commit() {
  if (gz_ != nullptr) {
    const int status = gzclose(static_cast<gzFile>(gz_));
    gz_ = nullptr;
    if (status != Z_OK) failed();
  }
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) failed();
  if (std::rename(temp_path_.c_str(), final_.c_str()) != 0) failed();
  committed_ = true;
}

}  // namespace spectrova::detail
