// C interface of the image-file library: writes one image buffer as a BMP file.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
// The DLL exports exactly these functions; callers reach them through its import library.
#if defined(grixipl2_EXPORTS)
#define GRIXIPL2_API __declspec(dllexport)
#else
#define GRIXIPL2_API
#endif
#elif defined(__GNUC__)
#define GRIXIPL2_API __attribute__((visibility("default")))
#else
#define GRIXIPL2_API
#endif

// The writerArg of 3-byte pixels with red first in memory (24 is blue first, as a BMP file stores them).
#define GRIXIPL2_WRITER_ARG_RGB8 0x118

// pixels: height lines of width pixels each, first line first, no gap between lines.
// writerArg: the pixel layout (bits per pixel) that the acquisition library reports.
// Returns nonzero exactly when a BMP file of width x height pixels was written.
GRIXIPL2_API int32_t GrixIPL2SaveImagefileA(const char* fileName, const void* pixels, int32_t width, int32_t height,
                                            int32_t writerArg);

#ifdef __cplusplus
}
#endif
