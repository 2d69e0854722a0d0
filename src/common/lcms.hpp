// LittleCMS in the library: its header as C++17 takes it, and an
// owner for each kind of handle it hands out, which frees the handle with the
// function LittleCMS pairs with its maker (cmsCloseProfile for a profile,
// cmsFreeToneCurve for a curve, ...):
//
//   const LcmsCurve gamma(cmsBuildGamma(nullptr, 2.2));
//   const LcmsProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), gamma.get()));
//   if (!grey) throw std::runtime_error("...");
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

}  // namespace spectrova::detail
