// LittleCMS in the library: its header as C++17 takes it, an owner for each
// kind of handle it hands out, which frees the handle with the function
// LittleCMS pairs with its maker (cmsCloseProfile for a profile,
// cmsFreeToneCurve for a curve, ...), and the one way we save a profile:
//
//   const LcmsCurve gamma(cmsBuildGamma(nullptr, 2.2));
//   const LcmsProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), gamma.get()));
//   if (!grey) throw std::runtime_error("...");
//   const std::vector<unsigned char> bytes = saved_profile(grey.get());
//
// Profiles, transforms and IT8 tables are untyped handles (void*).
#pragma once

// Its callback types declare 'register' parameters unless told not to.
#ifndef CMS_NO_REGISTER_KEYWORD
#define CMS_NO_REGISTER_KEYWORD 1
#endif
#include <lcms2.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace spectrova::detail {

template <auto free_handle>
struct LcmsFreer {
  template <typename Handle>
  void operator()(Handle* handle) const {
    free_handle(handle);
  }
};

using LcmsContext = std::unique_ptr<std::remove_pointer_t<cmsContext>, LcmsFreer<cmsDeleteContext>>;
using LcmsProfile = std::unique_ptr<void, LcmsFreer<cmsCloseProfile>>;
using LcmsTransform = std::unique_ptr<void, LcmsFreer<cmsDeleteTransform>>;
using LcmsCurve = std::unique_ptr<cmsToneCurve, LcmsFreer<cmsFreeToneCurve>>;
using LcmsPipeline = std::unique_ptr<cmsPipeline, LcmsFreer<cmsPipelineFree>>;
using LcmsMlu = std::unique_ptr<cmsMLU, LcmsFreer<cmsMLUfree>>;
using LcmsIt8 = std::unique_ptr<void, LcmsFreer<cmsIT8Free>>;

// The profile's bytes as an ICC file holds them, dated 2000-01-01 00:00:00
// UTC whenever they are made. LittleCMS dates a profile the moment it builds
// it, and offers no way to set the date; a date that moves would make the same
// calibration or picture give other bytes at every write. The profile ID (an
// MD5 of the bytes, which would cover the date) is left unset, as LittleCMS
// leaves it unless asked. Empty when LittleCMS cannot save the profile.
std::vector<unsigned char> saved_profile(cmsHPROFILE profile);

}  // namespace spectrova::detail
