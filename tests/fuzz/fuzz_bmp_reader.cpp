// The boundary inspector's BMP reader over arbitrary bytes: a file it takes has every row it
// claims inside the file, its rows read back, and judging them stays inside them.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "BmpReader.h"
#include "BoundaryJudge.h"
#include "FuzzCheck.h"

// Each input is opened as a BMP in memory, and a refused one ends the run once its reason is
// checked. An accepted one goes through geometry checks, a full read and then the judge, which
// works on pointers into the rows just read. The order matters, since the row buffer is sized from
// the header fields checked first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BmpFile bmp;
    char why[kBmpWhyBytes];
    memset(why, 0, sizeof why);
    if (!OpenBmpMemory(data, size, &bmp, why, sizeof why)) {
        FUZZ_CHECK(why[0] != '\0' && strlen(why) < sizeof why, "a refusal says why");
        return 0;
    }
    FUZZ_CHECK(bmp.width > 0 && bmp.height > 0, "%d x %d", bmp.width, bmp.height);
    FUZZ_CHECK(bmp.pixelOffset + bmp.strideBytes * static_cast<uint64_t>(bmp.height) <= size,
               "rows past the end of %zu bytes", size);
    std::vector<uint8_t> rows(static_cast<size_t>(bmp.rowBytes * static_cast<uint64_t>(bmp.height)));
    FUZZ_CHECK(ReadBmpRows(&bmp, 0, bmp.height, rows.data(), why, sizeof why), "rows of an accepted file: %s", why);
    // The buffer holds exactly height rows, so the reader has to refuse before it writes the extra
    // one.
    FUZZ_CHECK(!ReadBmpRows(&bmp, 0, bmp.height + 1, rows.data(), why, sizeof why), "a row past the last");

    std::vector<const uint8_t*> rowAt(static_cast<size_t>(bmp.height));
    for (int32_t row = 0; row < bmp.height; ++row) rowAt[row] = rows.data() + bmp.rowBytes * row;
    const ImageRows image = {rowAt.data(), bmp.width, bmp.height, bmp.bytesPerPixel, nullptr};
    BoundaryVerdict verdict;
    // With a height of 1 the boundary is row 0, which leaves no rows above it.
    JudgeBoundary(&image, {0, bmp.height / 2, bmp.height}, &verdict);
    FUZZ_CHECK(verdict.score >= 0.0 && verdict.row == bmp.height / 2, "score %f", verdict.score);
    if (verdict.suspicious) FindTearRow(&image, 0, bmp.height);
    CloseBmpFile(&bmp);
    return 0;
}
