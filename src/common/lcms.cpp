#include "common/lcms.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace spectrova::detail {

namespace {

// The header's creation date: six big-endian 16-bit numbers from byte 24,
// year, month, day, hours, minutes, seconds.
constexpr std::size_t kDateOffset = 24;
constexpr std::array<std::uint16_t, 6> kProfileDate = {2000, 1, 1, 0, 0, 0};

}  // namespace

std::vector<unsigned char> saved_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) return {};
  std::vector<unsigned char> bytes(size);
  if (size < kDateOffset + 2 * kProfileDate.size() ||
      !cmsSaveProfileToMem(profile, bytes.data(), &size)) {
    return {};
  }
  for (std::size_t i = 0; i < kProfileDate.size(); ++i) {
    bytes[kDateOffset + 2 * i] = static_cast<unsigned char>(kProfileDate[i] >> 8);
    bytes[kDateOffset + 2 * i + 1] = static_cast<unsigned char>(kProfileDate[i] & 0xFF);
  }
  return bytes;
}

}  // namespace spectrova::detail
