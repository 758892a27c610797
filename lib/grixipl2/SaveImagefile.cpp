// GrixIPL2SaveImagefileA: checks the request, then writes the BMP file through a temporary file
// that replaces the target only when it is complete.
#include "GrixIPL2.h"

#include <errno.h>

#include "BmpEncoding.h"
#include "BmpLayout.h"
#include "FileSink.h"

extern "C" GRIXIPL2_API int32_t GrixIPL2SaveImagefileA(const char* fileName, const void* pixels, int32_t width,
                                                       int32_t height, int32_t writerArg) {
    if (fileName == nullptr || fileName[0] == '\0' || pixels == nullptr) {
        errno = EINVAL;
        return 0;
    }
    BmpLayout layout;
    if (!PlanBmpLayout(width, height, writerArg, &layout)) return 0;
    FileSink file;
    const BmpSink sink = {WriteFileSinkParts, kWriteFileSinkPartsAt, &file};
    PrepareEncodeBmp(&layout, &sink);
    if (!OpenFileSink(fileName, &file)) return 0;
    if (!EncodeBmp(&layout, pixels, &sink)) {
        AbandonFileSink(&file);
        return 0;
    }
    return CommitFileSink(&file) ? 1 : 0;
}
