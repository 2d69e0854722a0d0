#include "common/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
  require_valid_path(target);
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = folder + ".spectrova-" + random_tag() + "-" + name;
    // 0666 lets the process umask decide the permissions, as for any new file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Failed to open file for writing: " + target);
}

ReplacementFile::~ReplacementFile() {
  if (!committed_) std::remove(temp_path_.c_str());
}

void ReplacementFile::commit() {
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    throw std::runtime_error("Failed while writing file: " + target_);
  }
  committed_ = true;
}

}  // namespace spectrova::detail
