// The frame loop and the composition of overlapped images, against scripted frames
// whose lines carry stamps (frame number, line index), so that a wrong neighbour
// frame or an off-by-one window shows in the first differing line.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "StageHarness.h"
#include "acquisition/FrameLoop.h"
#include "acquisition/OverlappedImage.h"

namespace {

constexpr int32_t kWidth = 5;  // odd, and just wide enough for a 4-byte stamp
constexpr char kWaiting[] = "Waiting for image input... (Press any key to stop.)\n";
constexpr char kTimeout[] = "Failed to wait for an image to be input.\n";
// Follows the message of a failed Grix call and matches the error state set in Prepare: channel 1
// and three zero codes. A failed save ends the loop without it, as the save test expects.
constexpr char kDetails[] =
    "--- Error Details ---\nChannel: 1\nGRIXERRORINFO.dwCommonErrorCode: 0x0000\n"
    "GRIXERRORINFO.dwBoardErrorCode : 0x0000\nGRIXERRORINFO.dwExtendErrorCode: 0x0000\n"
    "---------------------\n";

uint32_t Stamp(int32_t frameNo, int32_t line) {
    return static_cast<uint32_t>(frameNo) * 100000u + static_cast<uint32_t>(line);
}

// Puts the lowest byte first, which agrees with the memcpy in FillBuffer on a little-endian host.
// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t LineStamp(const uint8_t* line) {
    return uint32_t{line[0]} | uint32_t{line[1]} << 8 | uint32_t{line[2]} << 16 | uint32_t{line[3]} << 24;
}

struct Segment {
    int32_t frameNo;
    int32_t firstLine;
    int32_t lines;
};

// Stamps of the lines an image must hold, segment after segment.
std::vector<uint32_t> ExpectedStamps(const std::vector<Segment>& segments) {
    std::vector<uint32_t> stamps;
    for (const Segment& s : segments) {
        for (int32_t i = 0; i < s.lines; ++i) stamps.push_back(Stamp(s.frameNo, s.firstLine + i));
    }
    return stamps;
}

// Reads the first four bytes of each row, with rows packed at kWidth bytes and no padding between
// them. The fifth byte of a row is not looked at here.
std::vector<uint32_t> ImageStamps(const std::vector<uint8_t>& pixels, int32_t lines) {
    std::vector<uint32_t> stamps;
    for (int32_t i = 0; i < lines; ++i) stamps.push_back(LineStamp(pixels.data() + size_t(i) * kWidth));
    return stamps;
}

// A test calls Prepare, lets RunFrameLoop consume the scripted frames, and then compares the
// console text and the images the fake recorded. Prepare and TearDown must alternate: TearDown
// frees overlapBuffer without clearing the pointer, so two in a row would delete it twice, and two
// Prepares in a row would leak a buffer.
class FrameLoopTest : public ::testing::Test {
protected:
    StageHarness console;
    RunState state;
    // Owns the pixels whose raw addresses the fake hands out, so an entry must stay untouched
    // while the loop runs.
    std::map<int32_t, std::vector<uint8_t>> frameData;  // buffer number -> frame

    // Scripts one frame per number and gives each its own buffer, numbered by position: {5, 6, 9}
    // puts frame 9 into buffer 2. An empty list leaves a valid state with nothing to deliver. Once
    // the script is used up the next wait fails, which is how a run without a key press comes to
    // its end.
    void Prepare(int32_t height, const std::vector<int32_t>& frameNumbers, bool closeInput = false) {
        console.Start("", closeInput);
        InitRunState(state);
        frameData.clear();
        Fake().lastError = {1, 0, 0, 0};
        state.handle = 0x5150;
        state.channel = 1;
        state.geometry = {kWidth, height, 8, 8, 1, kWidth, int64_t{kWidth} * height};
        // Room for the largest image, a whole frame with an overlap above and below it. At height
        // 430 that is 1290 lines of 5 bytes, 6450 bytes in all.
        state.overlapBuffer = new uint8_t[size_t(height + 2 * OVERLAP_LINES) * kWidth];
        for (size_t i = 0; i < frameNumbers.size(); ++i) {
            const int32_t bufferNo = static_cast<int32_t>(i);
            // Needs the geometry set above, since the height decides how many lines are stamped.
            FillBuffer(bufferNo, frameNumbers[i]);
            Fake().frames.push_back({frameNumbers[i], bufferNo, 0});
        }
    }
    // A buffer that holds frameNo, stamped line by line.
    void FillBuffer(int32_t bufferNo, int32_t frameNo) {
        std::vector<uint8_t>& frame = frameData[bufferNo];
        // The filler 0xEE remains in the fifth byte of each line, behind the stamp.
        frame.assign(size_t(state.geometry.height) * kWidth, 0xEE);
        for (int32_t line = 0; line < state.geometry.height; ++line) {
            const uint32_t stamp = Stamp(frameNo, line);
            memcpy(frame.data() + size_t(line) * kWidth, &stamp, 4);
        }
        // The address is taken after assign, which may move the vector's storage.
        Fake().bufferAddress[bufferNo] = frame.data();
    }
    // Also called by hand at the end of each round in tests that loop over cases. Those tests
    // finish with one more Prepare so that the framework's own call has a fresh buffer to free and
    // a started console to stop.
    void TearDown() override {
        delete[] state.overlapBuffer;
        console.Stop();
    }
    // Rebuilds the loop's message for image n. Numbers start at 1 and are padded to three digits,
    // so the first is overlap_001.bmp.
    std::string Saved(int n, int32_t lines) {
        char text[80];
        snprintf(text, sizeof text, "Saved overlap_%03d.bmp (height: %d lines)\n", n, lines);
        return text;
    }
    // The loop printed lines between its start and the time-out, and saved images of these segments.
    void ExpectLoopOutcome(const std::vector<std::string>& lines, const std::vector<std::vector<Segment>>& images) {
        std::string expected = kWaiting;
        for (const std::string& line : lines) expected += line;
        EXPECT_EQ(console.Output(), expected + kTimeout + kDetails);
        // Stops this helper on a count mismatch, because the loop below would otherwise pair
        // images with the wrong expectations. A fatal assertion leaves only the helper, and the
        // calling test goes on.
        ASSERT_EQ(Fake().saved.size(), images.size());
        for (size_t i = 0; i < images.size(); ++i) ExpectImage(i, images[i]);
    }
    void ExpectImage(size_t index, const std::vector<Segment>& segments) {
        ASSERT_LT(index, Fake().saved.size());
        const SavedImage& image = Fake().saved[index];
        const std::vector<uint32_t> expected = ExpectedStamps(segments);
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.writerArg, 8);
        // Height is settled before the pixels are read, so a wrong height is reported as such and
        // not as a long list of differing stamps.
        ASSERT_EQ(image.height, static_cast<int32_t>(expected.size())) << image.fileName;
        EXPECT_EQ(ImageStamps(image.pixels, image.height), expected) << image.fileName;
    }
};

TEST_F(FrameLoopTest, ConsecutiveFramesYieldImagesWithTheLinesAroundEachBoundary) {
    for (int32_t height : {430, 1000}) {
        SCOPED_TRACE("height " + std::to_string(height));
        Prepare(height, {1, 2, 3, 4});
        RunFrameLoop(state);
        // Four frames give three images, because a frame's image can be composed only once the
        // next frame is there. The first has no frame before it and so is 430 lines shorter than
        // the others.
        EXPECT_EQ(console.Output(), kWaiting + Saved(1, height + 430) + Saved(2, height + 860) +
                                        Saved(3, height + 860) + kTimeout + kDetails);
        ASSERT_EQ(Fake().saved.size(), 3u);
        ExpectImage(0, {{1, 0, height}, {2, 0, 430}});
        ExpectImage(1, {{1, height - 430, 430}, {2, 0, height}, {3, 0, 430}});
        ExpectImage(2, {{2, height - 430, 430}, {3, 0, height}, {4, 0, 430}});
        // Within a run the last 860 lines of an image are the first 860 of the next.
        const SavedImage& second = Fake().saved[1];
        const SavedImage& third = Fake().saved[2];
        // Compares whole rows, including the filler byte that the stamps leave out.
        EXPECT_TRUE(std::equal(second.pixels.end() - 860 * kWidth, second.pixels.end(), third.pixels.begin()));
        EXPECT_EQ(state.savedCount, 3);
        const GrixCall wait = CallsOf("GrixWaitEvent")[0];
        EXPECT_EQ(wait.a, EVENT_FRAME_END);
        EXPECT_EQ(wait.b, 3000) << "the wait's time-out";
        EXPECT_EQ(CallsOf("GrixGetBufferAddress")[0].a, INFO_BUFFER_ADDRESS);
        TearDown();
    }
    // Gives the framework's closing TearDown something to release after the one in the last round.
    Prepare(430, {});
}

TEST_F(FrameLoopTest, FrameSequences) {
    const int32_t H = 430;
    // In the gap case, 5 and 6 give an 860-line image, 9 does not follow 6 and only starts a new
    // run, 10 gives 860 lines again, and 11 has a lead-in and gives 1290. A frame counts as the
    // successor only if its number is exactly one higher, with INT32_MIN following INT32_MAX; a
    // repeated or lower number restarts the run just as a jump does.
    const struct {
        const char* name;
        std::vector<int32_t> frames;
        std::vector<std::string> lines;  // output between the waiting line and the time-out
        std::vector<std::vector<Segment>> images;
    } cases[] = {
        {"gap",
         {5, 6, 9, 10, 11},
         {Saved(1, 860), "Frames were skipped (6 -> 9). Restart from this frame.\n", Saved(2, 860), Saved(3, 1290)},
         {{{5, 0, H}, {6, 0, 430}}, {{9, 0, H}, {10, 0, 430}}, {{9, 0, 430}, {10, 0, H}, {11, 0, 430}}}},
        {"repeat", {5, 5}, {"Frames were skipped (5 -> 5). Restart from this frame.\n"}, {}},
        // Frame number 0 is a frame like any other: a jump after it is a gap.
        {"gap after a first frame 0",
         {0, 4, 5},
         {"Frames were skipped (0 -> 4). Restart from this frame.\n", Saved(1, 860)},
         {{{4, 0, H}, {5, 0, 430}}}},
        {"run from 0",
         {0, 1, 2},
         {Saved(1, 860), Saved(2, 1290)},
         {{{0, 0, H}, {1, 0, 430}}, {{0, 0, 430}, {1, 0, H}, {2, 0, 430}}}},
        {"wrap-around",
         {INT32_MAX, INT32_MIN, INT32_MIN + 1},
         {Saved(1, 860), Saved(2, 1290)},
         {{{INT32_MAX, 0, H}, {INT32_MIN, 0, 430}}, {{INT32_MAX, 0, 430}, {INT32_MIN, 0, H}, {INT32_MIN + 1, 0, 430}}}},
        {"wrap through 0, then a gap",
         {-1, 0, 3},
         {Saved(1, 860), "Frames were skipped (0 -> 3). Restart from this frame.\n"},
         {{{-1, 0, H}, {0, 0, 430}}}},
        {"gap onto 0",
         {-5, 0, 1},
         {"Frames were skipped (-5 -> 0). Restart from this frame.\n", Saved(1, 860)},
         {{{0, 0, H}, {1, 0, 430}}}},
        {"backwards",
         {3, 2, 3},
         {"Frames were skipped (3 -> 2). Restart from this frame.\n", Saved(1, 860)},
         {{{2, 0, H}, {3, 0, 430}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(H, c.frames);
        RunFrameLoop(state);
        ExpectLoopOutcome(c.lines, c.images);
        TearDown();
    }
    Prepare(H, {});
}

// The board goes on writing while an image is composed; the frame number read again after the copy
// tells whether the oldest frame copied may have been written over, and such an image is not saved:
// the frame named second in its message starts the new run.
TEST_F(FrameLoopTest, FramesDeliveredDuringTheCopy) {
    const int32_t H = 430;
    constexpr char kTorn37[] = "Frames were skipped (3 -> 7). Restart from this frame.\n";
    // The distance from the oldest frame copied to the one seen afterwards decides. For the image
    // of frames 1, 2 and 3, seeing 6 is a distance of 5 and the image is saved; seeing 7 is 6 and
    // it is dropped. Across the wrap, from INT32_MAX - 1 to INT32_MIN + 4 is also 6, so the
    // difference has to be taken modulo 2^32.
    const struct {
        const char* name;
        std::vector<int32_t> frames;  // reported after the waits
        // A zero-based index into frames: 2 means the check that follows the copy made when the
        // third frame came in.
        size_t arrivedAfter;          // the check after the copy for this frame sees arrived
        FakeFrame arrived;
        std::vector<std::string> lines;
        std::vector<std::vector<Segment>> images;
    } cases[] = {
        {"a frame that arrived during the copy is handled next, with no wait",
         {1, 2, 4, 5},
         1,
         {3, 9, 0},
         {Saved(1, 860), Saved(2, 1290), Saved(3, 1290), Saved(4, 1290)},
         {{{1, 0, H}, {2, 0, 430}},
          {{1, 0, 430}, {2, 0, H}, {3, 0, 430}},
          {{2, 0, 430}, {3, 0, H}, {4, 0, 430}},
          {{3, 0, 430}, {4, 0, H}, {5, 0, 430}}}},
        {"five frames after the oldest leave it whole",
         {1, 2, 3, 7},
         2,
         {6, 9, 0},
         {Saved(1, 860), Saved(2, 1290), "Frames were skipped (3 -> 6). Restart from this frame.\n", Saved(3, 860)},
         {{{1, 0, H}, {2, 0, 430}}, {{1, 0, 430}, {2, 0, H}, {3, 0, 430}}, {{6, 0, H}, {7, 0, 430}}}},
        {"six may have written over it",
         {1, 2, 3, 8, 9},
         2,
         {7, 9, 0},
         {Saved(1, 860), kTorn37, Saved(2, 860), Saved(3, 1290)},
         {{{1, 0, H}, {2, 0, 430}}, {{7, 0, H}, {8, 0, 430}}, {{7, 0, 430}, {8, 0, H}, {9, 0, 430}}}},
        {"without a lead-in the oldest is the frame before the newest",
         {1, 2, 8, 9},
         1,
         {7, 9, 0},
         {"Frames were skipped (2 -> 7). Restart from this frame.\n", Saved(1, 860), Saved(2, 1290)},
         {{{7, 0, H}, {8, 0, 430}}, {{7, 0, 430}, {8, 0, H}, {9, 0, 430}}}},
        {"the frame numbers wrap",
         {INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 5},
         2,
         {INT32_MIN + 4, 9, 0},
         {Saved(1, 860), "Frames were skipped (-2147483648 -> -2147483644). Restart from this frame.\n", Saved(2, 860)},
         {{{INT32_MAX - 1, 0, H}, {INT32_MAX, 0, 430}}, {{INT32_MIN + 4, 0, H}, {INT32_MIN + 5, 0, 430}}}},
        {"the next frame after a torn image is checked against the frame the check saw",
         {1, 2, 3, 9, 10},
         2,
         {7, 9, 0},
         {Saved(1, 860), kTorn37, "Frames were skipped (7 -> 9). Restart from this frame.\n", Saved(2, 860)},
         {{{1, 0, H}, {2, 0, 430}}, {{9, 0, H}, {10, 0, 430}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(H, c.frames);
        // Buffer 9 lies outside the numbers Prepare hands out for these short scripts, so the
        // extra frame overwrites none of the scripted ones.
        FillBuffer(c.arrived.bufferNo, c.arrived.frameNo);
        Fake().arrivedSince[c.arrivedAfter] = c.arrived;
        RunFrameLoop(state);
        ExpectLoopOutcome(c.lines, c.images);
        // The frame the check was told of is handled without a wait of its own.
        EXPECT_EQ(CallsOf("GrixWaitEvent").size(), c.frames.size() + 1);
        TearDown();
    }
    Prepare(H, {});
}

// A library may put anything in GrixGetFrameNo's second value, here a microsecond clock, a count
// that runs backwards, and all bits set: the images are the same as with nothing there.
TEST_F(FrameLoopTest, TheSecondValueOfTheFrameReportIsIgnored) {
    const std::vector<std::function<int32_t(size_t)>> secondValues = {
        [](size_t i) { return static_cast<int32_t>(1000000 + 33333 * i); },
        [](size_t i) { return static_cast<int32_t>(100 - i); },
        [](size_t) { return -1; },
    };
    for (size_t v = 0; v < secondValues.size(); ++v) {
        SCOPED_TRACE("second value " + std::to_string(v));
        Prepare(430, {1, 2, 3, 4});
        // Replaces the zeros Prepare put there. For the four frames the clock gives 1000000,
        // 1033333, 1066666 and 1099999, and the count 100 down to 97.
        for (size_t i = 0; i < Fake().frames.size(); ++i) Fake().frames[i].secondValue = secondValues[v](i);
        RunFrameLoop(state);
        ExpectLoopOutcome({Saved(1, 860), Saved(2, 1290), Saved(3, 1290)}, {{{1, 0, 430}, {2, 0, 430}},
                                                                            {{1, 0, 430}, {2, 0, 430}, {3, 0, 430}},
                                                                            {{2, 0, 430}, {3, 0, 430}, {4, 0, 430}}});
        TearDown();
    }
    Prepare(430, {});
}

TEST_F(FrameLoopTest, EachFailingCallEndsTheLoopWithItsMessage) {
    // failAt counts calls of that one function from 1. The first frame asks for its number once,
    // as nothing is copied yet; later frames ask twice, after the wait and after the copy. Call 3
    // is thus the check for frame 2, before anything is saved, and call 6 is the first query for
    // frame 4, when two images exist.
    const struct {
        const char* op;
        int failAt;
        const char* message;
        int saved;
    } cases[] = {
        {"GrixWaitEvent", 1, "Failed to wait for an image to be input.\n", 0},
        {"GrixWaitEvent", 3, "Failed to wait for an image to be input.\n", 1},
        {"GrixGetFrameNo", 1, "Failed to get frame information.\n", 0},
        {"GrixGetFrameNo", 3, "Failed to get frame information.\n", 0},  // the check after the first copy
        {"GrixGetFrameNo", 6, "Failed to get frame information.\n", 2},
        {"GrixGetBufferAddress", 1, "Failed to get the buffer address.\n", 0},
        {"GrixGetBufferAddress", 3, "Failed to get the buffer address.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " call " + std::to_string(c.failAt));
        Prepare(430, {1, 2, 3, 4, 5, 6});
        Fake().failAt[c.op] = c.failAt;
        RunFrameLoop(state);
        std::string expected = kWaiting;
        for (int i = 1; i <= c.saved; ++i) expected += Saved(i, i == 1 ? 860 : 1290);
        EXPECT_EQ(console.Output(), expected + c.message + kDetails);
        // Nothing after the failing call for that frame.
        EXPECT_EQ(Fake().calls.back().op, "GrixGetLastErrorCode");
        EXPECT_EQ(Fake().calls[Fake().calls.size() - 2].op, c.op);
        TearDown();
    }
    Prepare(430, {});
}

TEST_F(FrameLoopTest, KeyWaitingAtTheStartEndsTheLoopBeforeAnyWait) {
    Prepare(430, {1, 2, 3});
    // Fed before the loop starts, so the keyboard has to be looked at ahead of the first wait; no
    // call at all may reach the library.
    console.Feed("q");
    RunFrameLoop(state);
    EXPECT_EQ(console.Output(), kWaiting);
    EXPECT_TRUE(Fake().calls.empty());
}

TEST_F(FrameLoopTest, EndOfInputIsNoKeyPress) {
    Prepare(430, {1, 2}, /*closeInput=*/true);
    RunFrameLoop(state);
    // The loop runs on to the time-out although its input is already closed.
    EXPECT_EQ(console.Output(), kWaiting + Saved(1, 860) + kTimeout + kDetails);
}

TEST_F(FrameLoopTest, KeyPressedDuringAWaitEndsTheLoopOnceThatFrameIsHandled) {
    Prepare(430, {1, 2, 3, 4});
    // The key arrives while the wait for the third frame blocks.
    Fake().onWait = [this](size_t frameIndex) {
        // The index counts from 0, so 2 is the wait for frame 3. That frame still yields image 2,
        // then the loop ends without a time-out message and frame 4 is not waited for.
        if (frameIndex == 2) console.Feed("k");
    };
    RunFrameLoop(state);
    EXPECT_EQ(console.Output(), kWaiting + Saved(1, 860) + Saved(2, 1290));
    EXPECT_EQ(CallsOf("GrixWaitEvent").size(), 3u);
}

TEST_F(FrameLoopTest, AfterTenImagesOnlyGapsAreReported) {
    std::vector<int32_t> frames;
    // The tenth image is complete with frame 11. Frames 12 and 13 follow on without a message or
    // an image, the jump to 20 is still reported, and 21 saves nothing although it continues the
    // new run.
    for (int32_t f = 1; f <= 13; ++f) frames.push_back(f);
    frames.push_back(20);
    frames.push_back(21);
    Prepare(430, frames);
    RunFrameLoop(state);
    std::string expected = kWaiting;
    for (int i = 1; i <= 10; ++i) expected += Saved(i, i == 1 ? 860 : 1290);
    expected += "Saved 10 images. Press any key to stop.\n";
    expected += "Frames were skipped (13 -> 20). Restart from this frame.\n";
    EXPECT_EQ(console.Output(), expected + kTimeout + kDetails);
    EXPECT_EQ(Fake().saved.size(), 10u);
    EXPECT_EQ(Fake().saved.back().fileName, "overlap_010.bmp");
    EXPECT_EQ(state.savedCount, 10);
}

TEST_F(FrameLoopTest, WithTenImagesSavedAKeyInputAtItsEndEndsTheLoop) {
    std::vector<int32_t> frames;
    for (int32_t f = 1; f <= 14; ++f) frames.push_back(f);
    // Before the tenth image a closed input is ignored, as in the end-of-input test above; after
    // it, it ends the loop. Frame 11 completes that image, so there are 11 waits and frames 12 to
    // 14 stay unused.
    Prepare(430, frames, /*closeInput=*/true);
    RunFrameLoop(state);
    std::string expected = kWaiting;
    for (int i = 1; i <= 10; ++i) expected += Saved(i, i == 1 ? 860 : 1290);
    EXPECT_EQ(console.Output(), expected + "Saved 10 images. Press any key to stop.\n");
    EXPECT_EQ(CallsOf("GrixWaitEvent").size(), 11u);
}

TEST_F(FrameLoopTest, FailedSaveEndsTheLoopAndUsesUpItsNumber) {
    Prepare(430, {1, 2, 3, 4, 5});
    // The second save belongs to frame 3, hence three waits. savedCount goes up for the failed
    // attempt too, so it reads 2 with one image saved.
    Fake().failSaveAt = 2;
    RunFrameLoop(state);
    EXPECT_EQ(console.Output(), kWaiting + Saved(1, 860) + "Failed to save the overlapped image.\n");
    EXPECT_EQ(state.savedCount, 2);
    EXPECT_EQ(Fake().saveCalls, 2);
    EXPECT_EQ(CallsOf("GrixWaitEvent").size(), 3u);
}

TEST_F(FrameLoopTest, CompositionLeavesTheBufferBehindTheImageAlone) {
    Prepare(430, {1, 2, 3});
    const int64_t bufferBytes = int64_t{430 + 860} * kWidth;
    memset(state.overlapBuffer, 0xAB, size_t(bufferBytes));
    // Calls the composition directly, with null for the missing lead-in frame. Frames 1 and 2 fill
    // 860 lines, 4300 of the 6450 bytes, and the remaining 2150 must keep the 0xAB pattern.
    const int32_t lines =
        ComposeOverlappedImage(state.geometry, nullptr, frameData[0].data(), frameData[1].data(), state.overlapBuffer);
    EXPECT_EQ(lines, 860);
    EXPECT_TRUE(std::all_of(state.overlapBuffer + 860 * kWidth, state.overlapBuffer + bufferBytes,
                            [](uint8_t b) { return b == 0xAB; }));
    // The last line written is the last one taken from frame 2, which shows the image is filled
    // right up to the returned height.
    EXPECT_EQ(LineStamp(state.overlapBuffer + 859 * kWidth), Stamp(2, 429));
}

}  // namespace
