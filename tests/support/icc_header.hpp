// What an ICC profile's header says of when it was made and of its bytes, as
// LittleCMS reads them.
#pragma once

#include <algorithm>
#include <array>
#include <ctime>

#include "common/lcms.hpp"

namespace spectrova::testing {

// Year, month, day, hours, minutes and seconds of the creation date.
inline std::array<int, 6> creation_date(cmsHPROFILE profile) {
  std::tm made{};
  if (!cmsGetHeaderCreationDateTime(profile, &made)) return {};
  return {made.tm_year + 1900, made.tm_mon + 1, made.tm_mday,
          made.tm_hour,        made.tm_min,     made.tm_sec};
}

// Whether the header holds a profile ID (an MD5 of the profile's bytes); all
// zero means none.
inline bool has_profile_id(cmsHPROFILE profile) {
  std::array<cmsUInt8Number, 16> id{};
  cmsGetHeaderProfileID(profile, id.data());
  return std::any_of(id.begin(), id.end(), [](cmsUInt8Number byte) { return byte != 0; });
}

}  // namespace spectrova::testing
