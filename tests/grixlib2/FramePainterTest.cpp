// The frame picture: line stamps, value ranges per pixel format, a scene that scrolls
// on from frame to frame, and the picture faults.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BoardTestSupport.h"

namespace {

// One painted frame together with its geometry. Lines lie one after another without padding, and a
// pixel takes whole bytes, so 10, 12 and 16 bits need two: 333 pixels of 24 bits make a lineBytes
// of 999.
struct Painted {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    size_t lineBytes;
    std::vector<unsigned char> bytes;
};

// Paints one plain frame with a painter of its own, so no painter state carries over between calls
// and two results can be compared by geometry and frame index alone.
Painted Paint(int32_t width, int32_t height, int32_t pixelBits, uint32_t frameIndex) {
    Painted painted{
        width, height, pixelBits, static_cast<size_t>(width) * static_cast<size_t>((pixelBits + 7) / 8), {}};
    painted.bytes.assign(VirtualFrameBytes(width, height, pixelBits), 0);
    FramePainter* painter = CreateFramePainter(width, height, pixelBits);
    EXPECT_NE(painter, nullptr);
    PaintFrame(painter, painted.bytes.data(), frameIndex);
    DestroyFramePainter(painter);
    return painted;
}

const unsigned char* Line(const Painted& p, int32_t y) { return p.bytes.data() + p.lineBytes * static_cast<size_t>(y); }

// The plain Paint call serves just to fill in the geometry and size the buffer; its picture is
// thrown away below.
Painted PaintFaulty(int32_t width, int32_t height, int32_t pixelBits, uint32_t frameIndex, PictureFaults faults) {
    Painted painted = Paint(width, height, pixelBits, frameIndex);
    // Without this reset, bytes the faulty painter leaves unwritten would still hold the plain
    // picture and pass for painted ones.
    std::fill(painted.bytes.begin(), painted.bytes.end(), 0);
    FramePainter* painter = CreateFramePainter(width, height, pixelBits);
    EXPECT_NE(painter, nullptr);
    PaintFaultyFrame(painter, painted.bytes.data(), frameIndex, &faults);
    DestroyFramePainter(painter);
    return painted;
}

TEST(FramePainter, StampsEveryLineWithItsSceneLine) {
    struct StampCase {
        int32_t width;
        int32_t pixelBits;
    };
    // Lines of one to three bytes hold only the low bytes of the stamp.
    const StampCase cases[] = {{1, 8}, {1, 16}, {1, 24}, {2, 8}, {3, 32}, {640, 8}};
    const int32_t height = 7;
    const uint32_t frameIndex = 5;
    for (const StampCase& c : cases) {
        Painted p = Paint(c.width, height, c.pixelBits, frameIndex);
        // A line of three bytes gives 0xFFFFFF. Four bytes or more need their own branch, because
        // shifting a 32-bit value by 32 is undefined.
        uint32_t mask = p.lineBytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * p.lineBytes)) - 1;
        for (int32_t y = 0; y < height; ++y) {
            // Scene lines count on through the frames: frame 5 of 7 lines holds 35 to 41.
            uint32_t sceneLine = frameIndex * static_cast<uint32_t>(height) + static_cast<uint32_t>(y);
            EXPECT_EQ(LineStamp(Line(p, y), p.lineBytes), sceneLine & mask)
                << "width " << c.width << ", " << c.pixelBits << " bits, line " << y;
        }
    }
}

// The first scene line is 0x40000000 * 4 = 2^32, which does not fit the 32-bit stamp, so the
// stamps begin again at 0 and run to 3.
TEST(FramePainter, SceneLinesWrapAtThirtyTwoBits) {
    Painted p = Paint(16, 4, 8, 0x40000000u);  // scene lines 2^32 ... 2^32 + 3
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(LineStamp(Line(p, y), p.lineBytes), static_cast<uint32_t>(y));
}

TEST(FramePainter, PixelValuesStayWithinTheirBits) {
    for (int32_t bits : {8, 10, 12, 16, 24, 32}) {
        Painted p = Paint(700, 130, bits, 3);
        // 10 bits allow 1023. With 24 and 32 bits the limit holds per byte, since their pixels are
        // made of 8-bit channels.
        uint32_t maxAllowed = bits <= 16 ? (1u << bits) - 1 : 255;
        uint32_t maxSeen = 0;
        bool alphaOpaque = true;
        for (int32_t y = 0; y < p.height; ++y) {
            const unsigned char* line = Line(p, y);
            if (bits == 8 || bits == 24 || bits == 32) {
                for (size_t i = 4; i < p.lineBytes; ++i) {
                    maxSeen = std::max<uint32_t>(maxSeen, line[i]);
                    // Alpha is the fourth byte of a pixel. The first pixel lies entirely under the
                    // stamp, so the check begins with the second one, at byte 7.
                    if (bits == 32 && i % 4 == 3 && line[i] != 255) alphaOpaque = false;
                }
            } else {
                // Two-byte pixels, low byte first. Starting at 4 skips the stamp, whose bytes are
                // a line number and could exceed the range, and keeps i on a pixel boundary.
                for (size_t i = 4; i + 1 < p.lineBytes; i += 2) {
                    maxSeen = std::max<uint32_t>(maxSeen, line[i] | (line[i + 1] << 8));
                }
            }
        }
        EXPECT_LE(maxSeen, maxAllowed) << bits << " bits";
        // The picture uses the upper half of the range, so a format mix-up shows.
        EXPECT_GT(maxSeen, maxAllowed / 2) << bits << " bits";
        EXPECT_TRUE(alphaOpaque) << bits << " bits";
    }
}

TEST(FramePainter, PictureDependsOnlyOnTheSceneLine) {
    // Frame 3 of 100 lines shows scene lines 300..399, as do frames 6 and 7 of 50 lines.
    Painted tall = Paint(333, 100, 24, 3);
    Painted first = Paint(333, 50, 24, 6);
    Painted second = Paint(333, 50, 24, 7);
    size_t half = tall.bytes.size() / 2;
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), tall.bytes.begin()));
    EXPECT_TRUE(std::equal(second.bytes.begin(), second.bytes.end(), tall.bytes.begin() + static_cast<long>(half)));
}

TEST(FramePainter, ConsecutiveFramesLookDifferent) {
    // A lost frame must show in the picture, whatever the height; the stamps alone are not enough.
    for (int32_t height : {480, 2048, 4096}) {
        Painted a = Paint(256, height, 8, 0);
        Painted b = Paint(256, height, 8, 1);
        size_t differing = 0;
        for (int32_t y = 0; y < height; ++y) {
            // Leaves out the stamp, which differs anyway: line y is scene line y in one frame and
            // height + y in the other.
            if (std::memcmp(Line(a, y) + 4, Line(b, y) + 4, a.lineBytes - 4) != 0) ++differing;
        }
        // More than half the lines must change, so a picture that repeats with a period dividing
        // the height fails, even though its stamps go on counting.
        EXPECT_GT(differing, static_cast<size_t>(height) / 2) << "height " << height;
    }
}

TEST(FramePainter, LineFaultsTakeTheirLinesFromTheSceneLinesTheyName) {
    struct LineCase {
        const char* what;
        // The four values are, in order, the offset in scene lines, the sideways shift in pixels,
        // the level step in percent and the torn flag.
        PictureFaults faults;
        uint32_t frameIndex;
        int32_t ownOffset;  // of the frame's own lines against the plain frame
    };
    // 15 lines: frame 4 holds scene lines 60..74 with a ruler at 64, and its middle line is 7.
    const LineCase cases[] = {
        {"no fault", {0, 0, 0, 0}, 4, 0},
        {"lost line", {1, 0, 0, 0}, 4, 1},
        {"repeated line", {-1, 0, 0, 0}, 4, -1},
        {"repeated line before the first frame", {-1, 0, 0, 0}, 0, -1},
        {"torn", {0, 0, 0, 1}, 4, 0},
        {"torn after a lost line", {1, 0, 0, 1}, 4, 1},
    };
    const int32_t width = 40;
    const int32_t height = 15;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        Painted p = PaintFaulty(width, height, 24, c.frameIndex, c.faults);
        // For frame 4 this is 60. Torn, it holds 60 to 66 above and 52 to 59 below, and a lost
        // line moves the upper part alone. Frame 0 with an offset of -1 begins at 2^32 - 1 by
        // unsigned wrap and goes on with 0.
        const uint32_t start = c.frameIndex * static_cast<uint32_t>(height);
        for (int32_t y = 0; y < height; ++y) {
            // The lower half of a torn frame is the frame before it, line for line.
            uint32_t sceneLine = c.faults.torn && y >= height / 2
                                     ? start - static_cast<uint32_t>(height) + static_cast<uint32_t>(y)
                                     : start + static_cast<uint32_t>(c.ownOffset + y);
            // A frame of a single line has its frame index as its scene line, so this paints
            // exactly the wanted line as a reference.
            Painted scene = Paint(width, 1, 24, sceneLine);
            EXPECT_EQ(LineStamp(Line(p, y), p.lineBytes), sceneLine) << "line " << y;
            EXPECT_EQ(std::memcmp(Line(p, y), scene.bytes.data(), p.lineBytes), 0) << "line " << y;
        }
    }
}

TEST(FramePainter, ShiftMovesThePixelsSidewaysAndLeavesTheStamps) {
    struct ShiftCase {
        int32_t pixelBits;
        int32_t shiftPx;
    };
    // -16 moves the ruler's dashes by a whole repeat: only the scene lines show it.
    const ShiftCase cases[] = {{8, 5}, {8, -7}, {8, 1}, {8, -16}, {24, 3}, {16, -2}, {32, 40}};
    const int32_t width = 50;
    const int32_t height = 20;
    const uint32_t frameIndex = 3;  // scene lines 60..79, a ruler at 64
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelBits) + " bits, shift " + std::to_string(c.shiftPx));
        Painted plain = Paint(width, height, c.pixelBits, frameIndex);
        Painted shifted = PaintFaulty(width, height, c.pixelBits, frameIndex, {0, c.shiftPx, 0, 0});
        const size_t pixelBytes = static_cast<size_t>((c.pixelBits + 7) / 8);
        // Pixels touched by the four stamp bytes, rounded up: four at 8 bits, two at 16 and 24,
        // one at 32.
        const int32_t stampPixels = static_cast<int32_t>((4 + pixelBytes - 1) / pixelBytes);
        // The pixel comparison alone could pass on an unshifted picture that happens to repeat, so
        // some line must also differ from the plain one.
        bool moved = false;
        for (int32_t y = 0; y < height; ++y) {
            const unsigned char* line = Line(shifted, y);
            const unsigned char* plainLine = Line(plain, y);
            EXPECT_EQ(LineStamp(line, shifted.lineBytes), LineStamp(plainLine, plain.lineBytes)) << "line " << y;
            for (int32_t x = stampPixels; x < width; ++x) {
                int32_t from = x - c.shiftPx;
                // These pixels come from under the stamp or from outside the line, so the plain
                // frame has nothing to compare them with. At 8 bits and shift 5, pixel 9 is the
                // first compared, against pixel 4.
                if (from < stampPixels || from >= width) continue;
                ASSERT_EQ(std::memcmp(line + static_cast<size_t>(x) * pixelBytes,
                                      plainLine + static_cast<size_t>(from) * pixelBytes, pixelBytes),
                          0)
                    << "line " << y << ", pixel " << x;
            }
            moved = moved || std::memcmp(line + 4, plainLine + 4, shifted.lineBytes - 4) != 0;
        }
        EXPECT_TRUE(moved);
    }
}

TEST(FramePainter, LevelStepScalesEveryValueButTheStampsAndAlpha) {
    struct LevelCase {
        int32_t pixelBits;
        int32_t percent;
    };
    const LevelCase cases[] = {{8, 20}, {8, -50}, {8, -100}, {24, 1000}, {32, -30}, {10, -1}, {12, 50}, {16, 10}};
    const int32_t width = 300;
    const int32_t height = 70;  // a ruler at scene line 64
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelBits) + " bits, " + std::to_string(c.percent) + " %");
        Painted plain = Paint(width, height, c.pixelBits, 0);
        Painted stepped = PaintFaulty(width, height, c.pixelBits, 0, {0, 0, c.percent, 0});
        const bool twoBytes = c.pixelBits > 8 && c.pixelBits <= 16;
        const uint32_t maxValue = twoBytes ? (1u << c.pixelBits) - 1 : 255;
        bool clamped = false;
        for (int32_t y = 0; y < height; ++y) {
            const unsigned char* line = Line(stepped, y);
            const unsigned char* plainLine = Line(plain, y);
            EXPECT_EQ(std::memcmp(line, plainLine, 4), 0) << "stamp of line " << y;
            for (size_t i = 4; i < stepped.lineBytes; i += twoBytes ? 2 : 1) {
                uint32_t before = twoBytes ? plainLine[i] | (plainLine[i + 1] << 8) : plainLine[i];
                uint32_t after = twoBytes ? line[i] | (line[i + 1] << 8) : line[i];
                // Scales and rounds to the nearest value, halves up: 101 at -50 % gives (101 * 50
                // + 50) / 100 = 51. No case goes below -100 %, so the factor is not negative
                // before the cast.
                uint32_t wanted = (before * static_cast<uint32_t>(100 + c.percent) + 50) / 100;
                clamped = clamped || wanted > maxValue;
                if (c.pixelBits == 32 && i % 4 == 3) wanted = 255;  // alpha
                ASSERT_EQ(after, std::min(wanted, maxValue)) << "line " << y << ", byte " << i;
            }
        }
        // Steps up this far reach the top of the range somewhere.
        if (c.percent >= 50) {
            EXPECT_TRUE(clamped);
        }
    }
}

TEST(FramePainter, RefusesGeometryOutOfRange) {
    struct GeometryCase {
        int32_t width, height, pixelBits;
    };
    // Each case breaks one rule: a zero side, a side one above 65535, or a bit depth that is not
    // accepted.
    const GeometryCase cases[] = {{0, 1, 8}, {1, 0, 8}, {65536, 1, 8}, {1, 65536, 8}, {8, 8, 9}, {8, 8, 0}};
    for (const GeometryCase& c : cases) {
        EXPECT_EQ(CreateFramePainter(c.width, c.height, c.pixelBits), nullptr)
            << c.width << " x " << c.height << " x " << c.pixelBits;
        EXPECT_EQ(VirtualFrameBytes(c.width, c.height, c.pixelBits), 0u);
    }
    // The largest accepted frame is 17179344900 bytes, so the product has to be formed in 64 bits.
    EXPECT_EQ(VirtualFrameBytes(65535, 65535, 32), 65535ull * 65535ull * 4ull);
}

}  // namespace
