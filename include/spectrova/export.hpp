// Symbol visibility for the shared library. The library is built with hidden
// visibility; only declarations marked SPECTROVA_API are exported.
#pragma once

#if defined(_WIN32)
#if defined(SPECTROVA_BUILDING)
#define SPECTROVA_API __declspec(dllexport)
#else
#define SPECTROVA_API __declspec(dllimport)
#endif
#else
#define SPECTROVA_API __attribute__((visibility("default")))
#endif
