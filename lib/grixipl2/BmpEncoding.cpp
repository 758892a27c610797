#include "BmpEncoding.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "SaveHelper.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Converted rows are staged in pieces that stay in the core's cache while they are written.
static constexpr size_t kStagingBytes = 256 * 1024;
// Rows shorter than this are copied into the staging buffer; longer ones are handed over in
// place, with their padding, as separate parts.
static constexpr uint64_t kMinGatheredLineBytes = 512;

static constexpr uint8_t kZeroPadding[4] = {0, 0, 0, 0};

static iovec Part(const void* base, size_t bytes) {
    iovec part;
    part.iov_base = const_cast<void*>(base);
    part.iov_len = bytes;
    return part;
}

// The rows are the caller's lines as they are: header and pixels in one go.
static bool WriteRowsInPlace(const BmpLayout* layout, const uint8_t* header, const uint8_t* pixels,
                             const BmpSink* sink) {
    iovec parts[2] = {
        Part(header, layout->headerBytes),
        Part(pixels, static_cast<size_t>(layout->paddedLineBytes * static_cast<uint64_t>(layout->height)))};
    return sink->writeParts(sink->context, parts, 2);
}

// Rows that need padding but no conversion: each row and its padding as two parts.
static bool WriteRowsGathered(const BmpLayout* layout, const uint8_t* header, const uint8_t* pixels,
                              const BmpSink* sink) {
    iovec parts[kBmpMaxSinkParts];
    int partCount = 0;
    parts[partCount++] = Part(header, layout->headerBytes);
    const size_t lineBytes = static_cast<size_t>(layout->fileLineBytes);
    const size_t padBytes = static_cast<size_t>(layout->paddedLineBytes - layout->fileLineBytes);
    for (int32_t line = 0; line < layout->height; ++line) {
        if (partCount + 2 > kBmpMaxSinkParts) {
            if (!sink->writeParts(sink->context, parts, partCount)) return false;
            partCount = 0;
        }
        parts[partCount++] = Part(pixels + static_cast<size_t>(line) * lineBytes, lineBytes);
        parts[partCount++] = Part(kZeroPadding, padBytes);
    }
    return sink->writeParts(sink->context, parts, partCount);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BMP_HAVE_AVX2_PATH 1
#include <immintrin.h>
// Thirty-two pixels a step where the processor has AVX2; the rest is left for the caller.
__attribute__((target("avx2"))) static size_t ReduceMono16Avx2(const uint8_t* source, uint8_t* target,
                                                               size_t pixelCount, uint32_t shiftBits) {
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(shiftBits));
    size_t i = 0;
    for (; i + 32 <= pixelCount; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i + 32));
        // The pack works within each 128-bit half; the permute puts the four quarters in order.
        const __m256i packed = _mm256_packus_epi16(_mm256_srl_epi16(low, shift), _mm256_srl_epi16(high, shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

static bool ProcessorHasAvx2() {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}
#endif

static void ReduceMono16(const uint8_t* source, uint8_t* target, size_t pixelCount, uint32_t shiftBits) {
    size_t i = 0;
#if defined(BMP_HAVE_AVX2_PATH)
    if (ProcessorHasAvx2()) i = ReduceMono16Avx2(source, target, pixelCount, shiftBits);
#endif
#if defined(__SSE2__)
    // Sixteen pixels a step. After a shift by 2 or more every value is below 32768, so the signed
    // saturating pack turns values above the stated bit depth into 255, as the scalar loop does.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(shiftBits));
    for (; i + 16 <= pixelCount; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
        const __m128i packed = _mm_packus_epi16(_mm_srl_epi16(low, shift), _mm_srl_epi16(high, shift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), packed);
    }
#endif
    for (; i < pixelCount; ++i) {
        const uint32_t value = static_cast<uint32_t>(source[2 * i]) | (static_cast<uint32_t>(source[2 * i + 1]) << 8);
        const uint32_t reduced = value >> shiftBits;
        // Values above the stated bit depth would wrap around; they show as white instead.
        target[i] = static_cast<uint8_t>(reduced > 255u ? 255u : reduced);
    }
}

// R, G, B pixels to the file's B, G, R.
static void SwapRedAndBlue(const uint8_t* source, uint8_t* target, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) {
        target[3 * i] = source[3 * i + 2];
        target[3 * i + 1] = source[3 * i + 1];
        target[3 * i + 2] = source[3 * i];
    }
}

// pixelCount of the caller's pixels as the file stores them: reduced to 8 bits, red and blue
// swapped, or as they are.
static void BuildPixels(const BmpLayout* layout, const uint8_t* source, uint8_t* target, size_t pixelCount) {
    if (layout->source == kSourceMono16)
        ReduceMono16(source, target, pixelCount, layout->sourceShiftBits);
    else if (layout->source == kSourceRgb24)
        SwapRedAndBlue(source, target, pixelCount);
    else
        memcpy(target, source, pixelCount * (layout->fileBitsPerPixel / 8u));
}

struct Staging {
    uint8_t* bytes;
    size_t usedBytes;
    const BmpSink* sink;
};

static bool FlushStaging(Staging* staging) {
    if (staging->usedBytes == 0) return true;
    iovec part = Part(staging->bytes, staging->usedBytes);
    staging->usedBytes = 0;
    return staging->sink->writeParts(staging->sink->context, &part, 1);
}

// Rows built in the staging buffer: converted (reduced to 8 bits, red and blue swapped), or short
// rows copied with their padding.
static bool WriteRowsStaged(const BmpLayout* layout, const uint8_t* header, const uint8_t* pixels,
                            const BmpSink* sink) {
    Staging staging = {static_cast<uint8_t*>(malloc(kStagingBytes)), 0, sink};
    if (staging.bytes == nullptr) {
        errno = ENOMEM;
        return false;
    }
    memcpy(staging.bytes, header, layout->headerBytes);
    staging.usedBytes = layout->headerBytes;

    const size_t sourcePixelBytes = static_cast<size_t>(layout->sourceLineBytes / static_cast<uint64_t>(layout->width));
    const size_t filePixelBytes = layout->fileBitsPerPixel / 8u;
    const size_t padBytes = static_cast<size_t>(layout->paddedLineBytes - layout->fileLineBytes);
    bool ok = true;
    for (int32_t line = 0; ok && line < layout->height; ++line) {
        const uint8_t* source = pixels + static_cast<size_t>(line) * static_cast<size_t>(layout->sourceLineBytes);
        size_t pixelsLeft = static_cast<size_t>(layout->width);
        while (ok && pixelsLeft > 0) {
            size_t room = (kStagingBytes - staging.usedBytes) / filePixelBytes;
            if (room == 0) {
                ok = FlushStaging(&staging);
                continue;
            }
            const size_t pixelCount = pixelsLeft < room ? pixelsLeft : room;
            BuildPixels(layout, source, staging.bytes + staging.usedBytes, pixelCount);
            source += pixelCount * sourcePixelBytes;
            staging.usedBytes += pixelCount * filePixelBytes;
            pixelsLeft -= pixelCount;
        }
        if (ok && padBytes > 0) {
            if (kStagingBytes - staging.usedBytes < padBytes) ok = FlushStaging(&staging);
            if (ok) {
                memset(staging.bytes + staging.usedBytes, 0, padBytes);
                staging.usedBytes += padBytes;
            }
        }
    }
    if (ok) ok = FlushStaging(&staging);
    const int savedErrno = errno;
    free(staging.bytes);
    errno = savedErrno;
    return ok;
}

// Large images whose rows must be built (converted, or copied with their padding) go out in
// pieces of the file, each built and then written at its own place in the file by one of two
// threads, the caller and the writer's helper, so that a save costs about the writing alone: each
// writes the piece it built, still in its core's cache. The caller takes every piece that the
// helper has not, so a save never waits for the helper to start. A piece and the file's pages it
// is copied to stay within one core's 512 KiB second-level cache.
static constexpr size_t kPieceBytes = 256 * 1024;
// Below this size the hand-over costs more than the overlap saves.
static constexpr uint64_t kMinSharedFileBytes = 1024 * 1024;
// A thread waiting for its turn to write spins this many pauses (several times a piece's write
// in memory) before it lets others have the processor: the other's write is then held up in the
// kernel (memory or the disk), and spinning on would only take the processor from it.
static constexpr int kWriteTurnSpinsBeforeYield = 4096;

struct SharedPieces {
    const BmpLayout* layout;
    const uint8_t* header;
    const uint8_t* pixels;
    const BmpSink* sink;
    uint8_t* helperBuffer;  // followed by the helper's row scratch
    int pieceCount;
    std::atomic<int> nextPiece;    // every piece below it is taken by one of the two
    std::atomic<int> failedErrno;  // the first failed write's errno; 0 while none failed
    std::atomic<bool> writing;     // one of the two is writing a piece
};

static void BuildRows(const BmpLayout* layout, const uint8_t* source, uint8_t* target, int32_t lineCount) {
    const size_t fileLineBytes = static_cast<size_t>(layout->fileLineBytes);
    const size_t padBytes = static_cast<size_t>(layout->paddedLineBytes - layout->fileLineBytes);
    for (int32_t line = 0; line < lineCount; ++line) {
        BuildPixels(layout, source, target, static_cast<size_t>(layout->width));
        memset(target + fileLineBytes, 0, padBytes);
        source += layout->sourceLineBytes;
        target += layout->paddedLineBytes;
    }
}

// The bytes [start, start + byteCount) of the file's rows (byte 0 is the first row's first byte),
// built into target. A row that the range cuts is built whole in rowScratch, and its part copied.
static void BuildRowBytes(const BmpLayout* layout, const uint8_t* pixels, uint64_t start, uint64_t byteCount,
                          uint8_t* target, uint8_t* rowScratch) {
    const uint64_t rowBytes = layout->paddedLineBytes;
    while (byteCount > 0) {
        const uint64_t row = start / rowBytes;
        const uint64_t inRow = start % rowBytes;
        const uint64_t takenBytes = rowBytes - inRow < byteCount ? rowBytes - inRow : byteCount;
        const uint8_t* source = pixels + static_cast<size_t>(row) * static_cast<size_t>(layout->sourceLineBytes);
        if (inRow == 0 && takenBytes == rowBytes) {
            const uint64_t wholeRows = byteCount / rowBytes;
            BuildRows(layout, source, target, static_cast<int32_t>(wholeRows));
            start += wholeRows * rowBytes;
            target += wholeRows * rowBytes;
            byteCount -= wholeRows * rowBytes;
            continue;
        }
        BuildRows(layout, source, rowScratch, 1);
        memcpy(target, rowScratch + inRow, static_cast<size_t>(takenBytes));
        start += takenBytes;
        target += takenBytes;
        byteCount -= takenBytes;
    }
}

// Takes, builds and writes pieces until none is left or a write failed. The pieces are byte
// ranges of the file on page boundaries: two threads writing parts of one page of a new file
// would each wait for the other's part.
static void BuildAndWritePieces(SharedPieces* shared, uint8_t* buffer, uint8_t* rowScratch) {
    const BmpLayout* layout = shared->layout;
    while (shared->failedErrno.load(std::memory_order_acquire) == 0) {
        const int piece = shared->nextPiece.fetch_add(1, std::memory_order_acq_rel);
        if (piece >= shared->pieceCount) return;
        const uint64_t start = static_cast<uint64_t>(piece) * kPieceBytes;
        const uint64_t end = start + kPieceBytes < layout->fileBytes ? start + kPieceBytes : layout->fileBytes;
        uint8_t* at = buffer;
        uint64_t rowStart = start;
        if (start < layout->headerBytes) {
            const uint64_t headerPart = (end < layout->headerBytes ? end : layout->headerBytes) - start;
            memcpy(at, shared->header + start, static_cast<size_t>(headerPart));
            at += headerPart;
            rowStart += headerPart;
        }
        if (end > rowStart)
            BuildRowBytes(layout, shared->pixels, rowStart - layout->headerBytes, end - rowStart, at, rowScratch);
        iovec part = Part(buffer, static_cast<size_t>(end - start));
        // One write at a time, the other thread waiting here rather than asleep on the file's lock
        // in the kernel, whose wake-up costs more than a build takes.
        for (int spins = 1; shared->writing.exchange(true, std::memory_order_acquire); ++spins) {
            SpinPause();
            if (spins % kWriteTurnSpinsBeforeYield == 0) std::this_thread::yield();
        }
        const bool written = shared->sink->writePartsAt(shared->sink->context, &part, 1, start);
        const int writeErrno = errno;
        shared->writing.store(false, std::memory_order_release);
        if (!written) {
            int none = 0;
            shared->failedErrno.compare_exchange_strong(none, writeErrno != 0 ? writeErrno : EIO,
                                                        std::memory_order_acq_rel);
        }
    }
}

// Runs on the helper thread.
static void HelpWithPieces(void* job) {
    SharedPieces* shared = static_cast<SharedPieces*>(job);
    BuildAndWritePieces(shared, shared->helperBuffer, shared->helperBuffer + kPieceBytes);
}

// *started false: the helper did not take the save (or no memory for the buffers), nothing was
// written; another way is to be used.
static bool WritePiecesShared(const BmpLayout* layout, const uint8_t* header, const uint8_t* pixels,
                              const BmpSink* sink, bool* started) {
    *started = false;
    SharedPieces shared;
    shared.layout = layout;
    shared.header = header;
    shared.pixels = pixels;
    shared.sink = sink;
    shared.pieceCount = static_cast<int>((layout->fileBytes + kPieceBytes - 1) / kPieceBytes);
    shared.nextPiece.store(0, std::memory_order_relaxed);
    shared.failedErrno.store(0, std::memory_order_relaxed);
    shared.writing.store(false, std::memory_order_relaxed);
    // Each thread: a piece, and one row to cut a part from.
    const size_t bufferBytes = kPieceBytes + static_cast<size_t>(layout->paddedLineBytes);
    uint8_t* buffers = static_cast<uint8_t*>(malloc(2 * bufferBytes));
    if (buffers == nullptr) return false;
    shared.helperBuffer = buffers + bufferBytes;
    if (!OfferToSaveHelper(HelpWithPieces, &shared)) {
        free(buffers);
        return false;
    }
    *started = true;
    BuildAndWritePieces(&shared, buffers, buffers + kPieceBytes);
    // The helper may still be writing its last piece.
    WithdrawFromSaveHelper(&shared);
    free(buffers);
    const int failedErrno = shared.failedErrno.load(std::memory_order_acquire);
    if (failedErrno != 0) {
        errno = failedErrno;
        return false;
    }
    return true;
}

static bool RowsAreShared(const BmpLayout* layout, const BmpSink* sink) {
    return !BmpRowsNeedNoWork(layout) && sink->writePartsAt != nullptr && layout->fileBytes >= kMinSharedFileBytes &&
           layout->paddedLineBytes <= kPieceBytes;
}

void PrepareEncodeBmp(const BmpLayout* layout, const BmpSink* sink) {
    if (RowsAreShared(layout, sink)) WakeSaveHelper();
}

bool EncodeBmp(const BmpLayout* layout, const void* pixels, const BmpSink* sink) {
    uint8_t header[kBmpMaxHeaderBytes];
    FillBmpHeader(layout, header);
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    if (BmpRowsNeedNoWork(layout)) return WriteRowsInPlace(layout, header, source, sink);
    if (RowsAreShared(layout, sink)) {
        bool started = false;
        const bool written = WritePiecesShared(layout, header, source, sink, &started);
        if (started) return written;
    }
    const bool storedAsTheyAre = layout->source != kSourceMono16 && layout->source != kSourceRgb24;
    if (storedAsTheyAre && layout->fileLineBytes >= kMinGatheredLineBytes)
        return WriteRowsGathered(layout, header, source, sink);
    return WriteRowsStaged(layout, header, source, sink);
}
