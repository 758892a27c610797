// The grab thread: frame numbering and faults, line stamps across frames, waits and
// time-outs, overwritten frames, and stopping or closing under a running grab.
// Most checks let the board deliver a fixed number of frames (StopAfter) and then read
// the buffers, so that they do not depend on how fast this machine schedules threads.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BoardTestSupport.h"

namespace {

using std::chrono::milliseconds;

// Holds one channel in ready, which the helpers below read. Start fills it, and a test that runs
// several cases tears it down before the next Start, since ready has room for one channel alone.
class Grab : public BoardRootTest {
protected:
    // googletest calls this even when an ASSERT has left the test body early, so a grab may still
    // be running. The channel goes first, before the base class clears up and while the buffers in
    // ready are still alive.
    void TearDown() override {
        if (ready.handle != INVALID_DEVICE_HANDLE) TearDownChannel(&ready);
        BoardRootTest::TearDown();
    }

    // Loads the settings, registers the buffers and starts the grab.
    bool Start(const std::string& settings, int32_t bufferCount = 12) {
        std::string path = WriteRootFile("IniFile/grab.ini", settings);
        // A failed PrepareChannel skips the start. The result is returned besides being recorded,
        // which lets callers leave through ASSERT_TRUE instead of working on a channel that is not
        // grabbing.
        if (!PrepareChannel(path, bufferCount, &ready) || !GrixGrabStart(ready.handle, ready.channel, 0)) {
            ADD_FAILURE() << "start failed: " << DescribeError(LastError());
            return false;
        }
        return true;
    }

    GrixCounters Counters() {
        GrixCounters counters{};
        EXPECT_TRUE(GrixGetCounters(ready.handle, ready.channel, &counters));
        return counters;
    }

    // Polls the counters until the board has delivered at least this many frames.
    uint64_t AwaitDeliveries(uint64_t frames) {
        // After 20 seconds the last count is returned as it is, so a board that stops delivering
        // fails the caller's check and does not hang the test. Without StopAfter the count may
        // also exceed the target, which is why some callers compare with GE.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint64_t delivered = 0;
        while ((delivered = Counters().framesDelivered) < frames && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return delivered;
    }

    size_t LineBytes() const {
        return static_cast<size_t>(ready.width) * static_cast<size_t>((ready.pixelBits + 7) / 8);
    }

    const unsigned char* SlotLine(int32_t slot, int32_t y) const {
        return ready.buffers[static_cast<size_t>(slot)].data() + LineBytes() * static_cast<size_t>(y);
    }

    // The number of the frame in a slot, from the stamp of its first line.
    int32_t SlotFrameNo(int32_t slot, int32_t firstFrameNumber) const {
        // The first line's stamp is frame index times height, so dividing gives the index back:
        // with 8 lines, stamp 24 is index 3, which is number 103 if the first was 100.
        uint32_t frameIndex = LineStamp(SlotLine(slot, 0), LineBytes()) / static_cast<uint32_t>(ready.height);
        // Added as unsigned, because numbers may run past 2147483647 and signed overflow is
        // undefined.
        return static_cast<int32_t>(static_cast<uint32_t>(firstFrameNumber) + frameIndex);
    }

    ReadyChannel ready;
};

// The extra text follows directly in the [Camera] section, so it may hold further camera keys
// before it opens a section such as [Faults].
std::string Camera(const std::string& extra) { return "[Camera]\nWidth = 64\nHeight = 8\nFrameRate = 1000\n" + extra; }

TEST_F(Grab, AFrameReportedOnceIsNotWaitedForAgain) {
    // The second frame ends after the wait for the first returned and before the frame number
    // is asked for; the frame then reported is the second, so no wait may return for it again.
    ASSERT_TRUE(Start("[Camera]\nWidth = 64\nHeight = 8\nFrameRate = 5\n[Faults]\nStopAfter = 2\n"));
    ASSERT_TRUE(GrixWaitEvent(ready.handle, ready.channel, EVENT_FRAME_END, 5000));
    ASSERT_EQ(AwaitDeliveries(2), 2u);
    int32_t frameNo = 0, other = 0, bufferNo = -1;
    ASSERT_TRUE(GrixGetFrameNo(ready.handle, ready.channel, &frameNo, &other, &bufferNo));
    EXPECT_EQ(frameNo, 2);
    // The second frame end was still pending after the first wait. Asking for the frame number has
    // used it up, so a wait of 0 ms has nothing to take.
    EXPECT_FALSE(GrixWaitEvent(ready.handle, ready.channel, EVENT_FRAME_END, 0));
    EXPECT_EQ(LastError().dwCommonErrorCode, GRIX_ERR_TIMEOUT);
}

TEST_F(Grab, DeliversNumberedFramesIntoTheRingInOrder) {
    struct NumberingCase {
        const char* what;
        int32_t firstFrameNumber;
        std::string faults;
        std::vector<int32_t> delivered;
    };
    // A gap of 3:2 leaves out the two numbers after 3, so 6 follows. A repeat delivers its number
    // twice, and with a gap at the same number both deliveries come before the gap.
    const NumberingCase cases[] = {
        {"plain", 100, "", {100, 101, 102, 103, 104}},
        {"ring wraps", 1, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"gaps", 1, "Gaps = 3:2, 7:1", {1, 2, 3, 6, 7, 9}},
        {"repeats", 1, "Repeats = 2, 4", {1, 2, 2, 3, 4, 4}},
        {"repeat before gap", 1, "Repeats = 3\nGaps = 3:1", {1, 2, 3, 3, 5}},
        {"numbers wrap at 32 bits", 2147483646, "", {2147483646, 2147483647, -2147483647 - 1, -2147483647}},
    };
    const int32_t bufferCount = 12;
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // StopAfter counts deliveries, not numbers: a repeated frame counts twice and a skipped
        // number not at all.
        int32_t deliveries = static_cast<int32_t>(c.delivered.size());
        std::string settings = Camera("FirstFrameNumber = " + std::to_string(c.firstFrameNumber) +
                                      "\n[Faults]\nStopAfter = " + std::to_string(deliveries) + "\n" + c.faults + "\n");
        ASSERT_TRUE(Start(settings, bufferCount));
        ASSERT_EQ(AwaitDeliveries(static_cast<uint64_t>(deliveries)), static_cast<uint64_t>(deliveries));

        // Delivery d lands in slot d % 12; later deliveries overwrite earlier ones.
        for (int32_t slot = 0; slot < bufferCount; ++slot) {
            // With 15 deliveries, slot 2 is written by deliveries 2 and 14 and ends with the
            // latter, while slot 3 keeps delivery 3. With 5 deliveries, slots 5 to 11 stay at -1,
            // and their buffers must still hold the zeros they began with.
            int32_t lastDelivery = -1;
            for (int32_t d = slot; d < deliveries; d += bufferCount) lastDelivery = d;
            if (lastDelivery < 0) {
                EXPECT_EQ(LineStamp(SlotLine(slot, 0), LineBytes()), 0u) << "slot " << slot << " never written";
            } else {
                // The stamp follows the frame number rather than the delivery count, so skipped
                // numbers skip their scene lines too and a repeat shows the same ones again.
                EXPECT_EQ(SlotFrameNo(slot, c.firstFrameNumber), c.delivered[static_cast<size_t>(lastDelivery)])
                    << "slot " << slot;
            }
        }
        int32_t frameNo = 0;
        int32_t deliveredCount = 0;
        int32_t bufferNo = -1;
        ASSERT_TRUE(GrixGetFrameNo(ready.handle, 1, &frameNo, &deliveredCount, &bufferNo));
        EXPECT_EQ(frameNo, c.delivered.back());
        EXPECT_EQ(bufferNo, (deliveries - 1) % bufferCount);
        EXPECT_EQ(deliveredCount, deliveries);
        void* address = nullptr;
        ASSERT_TRUE(GrixGetBufferAddress(ready.handle, 1, INFO_BUFFER_ADDRESS, bufferNo, &address));
        EXPECT_EQ(address, ready.buffers[static_cast<size_t>(bufferNo)].data());
        TearDownChannel(&ready);
    }
}

TEST_F(Grab, LastLineOfAFrameAndFirstOfTheNextAreConsecutive) {
    struct FormatCase {
        int32_t width, height, pixelBits;
    };
    // Two pixels of 16 bits make a line of exactly four bytes, just enough for a whole stamp; with
    // 24 bits the stamp ends inside the second pixel.
    for (FormatCase c : {FormatCase{640, 480, 8}, FormatCase{3, 7, 24}, FormatCase{2, 5, 16}, FormatCase{100, 50, 12},
                         FormatCase{9, 3, 32}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.pixelBits));
        std::string settings = "[Camera]\nWidth = " + std::to_string(c.width) +
                               "\nHeight = " + std::to_string(c.height) +
                               "\nPixelBits = " + std::to_string(c.pixelBits) +
                               "\nFrameRate = 1000\nFirstFrameNumber = 7\n[Faults]\nStopAfter = 4\n";
        ASSERT_TRUE(Start(settings));
        ASSERT_EQ(AwaitDeliveries(4), 4u);
        for (int32_t slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(LineStamp(SlotLine(slot, c.height - 1), LineBytes()) + 1,
                      LineStamp(SlotLine(slot + 1, 0), LineBytes()))
                << "frames in slots " << slot << " and " << slot + 1;
        }
        if (c.pixelBits > 8 && c.pixelBits <= 16) {
            uint32_t maxValue = (1u << c.pixelBits) - 1;
            for (size_t i = 4; i + 1 < LineBytes(); i += 2) {
                uint32_t value = SlotLine(1, 1)[i] | (SlotLine(1, 1)[i + 1] << 8);
                ASSERT_LE(value, maxValue) << "byte " << i;
            }
        }
        TearDownChannel(&ready);
    }
}

TEST_F(Grab, EachPictureFaultShowsInItsFramesAlone) {
    struct PictureCase {
        const char* what;
        std::string faults;
        std::vector<int32_t> delivered;
        std::vector<int32_t> faulty;
        int32_t firstLineOffset;  // of the faulty frames' first stamp against the plain frame
        bool torn;
    };
    const std::vector<int32_t> plainRun = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Picture faults pick their frames by number, not by delivery: after the gap at 2, number 3 is
    // missing, so "every 3" finds 6 and 9. The figure after a colon is the shift in pixels, the
    // step in percent or the length of the gap.
    const PictureCase cases[] = {
        {"lost line", "LostLine = 4", plainRun, {4}, 1, false},
        {"repeated line", "RepeatedLine = 7", plainRun, {7}, -1, false},
        {"shift", "Shift = 5:3", plainRun, {5}, 0, false},
        {"level step", "LevelStep = 8:-30", plainRun, {8}, 0, false},
        {"torn", "TornFrame = 2", plainRun, {2}, 0, true},
        {"every 3 of the numbers delivered",
         "Gaps = 2:1\nLostLine = every 3",
         {1, 2, 4, 5, 6, 7, 8, 9, 10},
         {6, 9},
         1,
         false},
        {"both deliveries of a repeat", "Repeats = 3\nTornFrame = 3", {1, 2, 3, 3, 4, 5, 6, 7, 8}, {3}, 0, true},
        {"every 4 shifted", "Shift = every 4:-2", plainRun, {4, 8}, 0, false},
    };
    const int32_t width = 64;
    const int32_t height = 8;
    // The reference must match the size in Camera() and the 8 bits the board uses when PixelBits
    // is not set, or no frame compares equal.
    FramePainter* painter = CreateFramePainter(width, height, 8);
    ASSERT_NE(painter, nullptr);
    std::vector<unsigned char> plain(VirtualFrameBytes(width, height, 8));
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t deliveries = static_cast<int32_t>(c.delivered.size());
        ASSERT_TRUE(Start(Camera("[Faults]\nStopAfter = " + std::to_string(deliveries) + "\n" + c.faults + "\n")));
        ASSERT_EQ(AwaitDeliveries(static_cast<uint64_t>(deliveries)), static_cast<uint64_t>(deliveries));
        // Nine deliveries fit into the 12 buffers without wrapping, so delivery and slot agree.
        for (int32_t slot = 0; slot < deliveries; ++slot) {
            int32_t frameNo = c.delivered[static_cast<size_t>(slot)];
            SCOPED_TRACE("frame " + std::to_string(frameNo));
            uint32_t start = static_cast<uint32_t>(frameNo - 1) * static_cast<uint32_t>(height);
            PaintFrame(painter, plain.data(), static_cast<uint32_t>(frameNo - 1));
            const std::vector<unsigned char>& got = ready.buffers[static_cast<size_t>(slot)];
            bool isFaulty = std::find(c.faulty.begin(), c.faulty.end(), frameNo) != c.faulty.end();
            if (!isFaulty) {
                // Byte for byte equal, so a fault must leave no trace in the frames that follow
                // it.
                EXPECT_TRUE(got == plain);
                continue;
            }
            // The shift and the level step leave the stamps alone, so this comparison is what
            // finds them.
            EXPECT_FALSE(got == plain);
            EXPECT_EQ(LineStamp(SlotLine(slot, 0), LineBytes()), start + static_cast<uint32_t>(c.firstLineOffset));
            // Frame 4 begins at 24; with a lost line its stamps run from 25 to 32. Torn frame 2
            // begins at 8 but ends with stamp 7, the last line of frame 1.
            uint32_t lastLine = c.torn ? start - 1 : start + static_cast<uint32_t>(c.firstLineOffset + height - 1);
            EXPECT_EQ(LineStamp(SlotLine(slot, height - 1), LineBytes()), lastLine);
        }
        TearDownChannel(&ready);
    }
    DestroyFramePainter(painter);
}

TEST_F(Grab, AStallHoldsTheReportingCallUntilItsFramesAreWritten) {
    // Frame 1 or whichever later frame is reported first.
    ASSERT_TRUE(Start(Camera("[Faults]\nStall = 1:5\n")));
    ASSERT_TRUE(GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 5000));
    int32_t frameNo = 0;
    int32_t deliveredCount = 0;
    int32_t bufferNo = -1;
    ASSERT_TRUE(GrixGetFrameNo(ready.handle, 1, &frameNo, &deliveredCount, &bufferNo));
    // The count is the one at the report; the call returned only after five more frames.
    EXPECT_GE(Counters().framesDelivered, static_cast<uint64_t>(deliveredCount) + 5);
    // The buffer is that of the reported frame, not of those written during the stall. The count
    // gives it directly: count 1 is buffer 0.
    EXPECT_EQ(bufferNo, (deliveredCount - 1) % 12);
}

TEST_F(Grab, StopAfterEndsDeliveryAndWaitsThenTimeOut) {
    ASSERT_TRUE(Start(Camera("[Faults]\nStopAfter = 3\n")));
    ASSERT_EQ(AwaitDeliveries(3), 3u);
    // The frame ends happened before this wait; one wait takes all of them.
    EXPECT_TRUE(GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 0));
    EXPECT_FALSE(GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 30));
    // For a time-out the last value of the error is the wait's own limit in milliseconds.
    EXPECT_LAST_ERROR(1, GRIX_ERR_TIMEOUT, GRIX_OP_WAIT_EVENT, 30);
    EXPECT_EQ(Counters().framesDelivered, 3u);
}

TEST_F(Grab, WaitTimesOutWhenNoFrameComes) {
    // A limit of 0 means no frames, not an unlimited grab.
    ASSERT_TRUE(Start(Camera("[Faults]\nStopAfter = 0\n")));
    EXPECT_FALSE(GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 50));
    EXPECT_LAST_ERROR(1, GRIX_ERR_TIMEOUT, GRIX_OP_WAIT_EVENT, 50);
    int32_t frameNo = 0;
    int32_t bufferNo = 0;
    EXPECT_FALSE(GrixGetFrameNo(ready.handle, 1, &frameNo, nullptr, &bufferNo));
    EXPECT_LAST_ERROR(1, GRIX_ERR_NO_FRAME, GRIX_OP_GET_FRAME_NO, 0);
}

TEST_F(Grab, NamedWaitFailsOnItsCallOnly) {
    ASSERT_TRUE(Start(Camera("[Faults]\nFail = GrixWaitEvent@3\nFailCode = 0x2A\n")));
    for (int32_t call = 1; call <= 4; ++call) {
        bool ok = GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 5000);
        EXPECT_EQ(ok, call != 3) << "wait " << call;
        if (!ok) {
            // The injected failure carries the configured code, and its last value is the number
            // of the failing call, 3. The fourth wait succeeds again.
            EXPECT_LAST_ERROR(1, 0x2A, GRIX_OP_WAIT_EVENT, static_cast<uint32_t>(call));
        }
    }
}

TEST_F(Grab, LiveConsumerFindsEachReportedFrameInItsBuffer) {
    // Twelve buffers at 100 frames per second leave the consumer 120 ms to read a frame.
    ASSERT_TRUE(Start("[Camera]\nWidth = 320\nHeight = 240\nFrameRate = 100\nFirstFrameNumber = 50\n"));
    int32_t previous = 0;
    for (int32_t pass = 0; pass < 30; ++pass) {
        ASSERT_TRUE(GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 5000)) << DescribeError(LastError());
        int32_t frameNo = 0;
        int32_t bufferNo = -1;
        void* address = nullptr;
        ASSERT_TRUE(GrixGetFrameNo(ready.handle, 1, &frameNo, nullptr, &bufferNo));
        ASSERT_TRUE(GrixGetBufferAddress(ready.handle, 1, INFO_BUFFER_ADDRESS, bufferNo, &address));
        ASSERT_EQ(address, ready.buffers[static_cast<size_t>(bufferNo)].data());
        // The consumer may miss frames, so numbers may jump, but the same frame must not be
        // reported twice.
        EXPECT_GT(frameNo, previous);
        // Holds because no gap or repeat parts the number from the delivery: frame 63 comes 13
        // after the first and lies in buffer 1.
        EXPECT_EQ(bufferNo, (frameNo - 50) % 12) << "pass " << pass;
        EXPECT_EQ(SlotFrameNo(bufferNo, 50), frameNo) << "pass " << pass;
        previous = frameNo;
    }
}

TEST_F(Grab, SleepingConsumerFindsFramesOverwritten) {
    ASSERT_TRUE(Start("[Camera]\nWidth = 64\nHeight = 8\nFrameRate = 2000\n"));
    ASSERT_GE(AwaitDeliveries(40), 40u);
    // Stopping first keeps both counters still while they are compared.
    ASSERT_TRUE(GrixGrabStop(ready.handle, 1));
    // Nothing was asked for, so every delivery after the first twelve overwrote an unseen frame.
    GrixCounters counters = Counters();
    EXPECT_EQ(counters.framesOverwritten, counters.framesDelivered - 12) << counters.framesDelivered << " delivered";
}

TEST_F(Grab, SettingsAreFixedWhileGrabbing) {
    // The refusals below have to hold whether or not both frames are out already: reaching
    // StopAfter ends delivery, not the grab.
    ASSERT_TRUE(Start(Camera("[Faults]\nStopAfter = 2\n")));
    std::string path = (root / "IniFile" / "grab.ini").string();
    EXPECT_FALSE(GrixGrabStart(ready.handle, 1, 0));
    EXPECT_LAST_ERROR(1, GRIX_ERR_GRABBING, GRIX_OP_GRAB_START, 0);
    EXPECT_FALSE(GrixSelectFile(ready.handle, 1, path.c_str(), 0));
    EXPECT_LAST_ERROR(1, GRIX_ERR_GRABBING, GRIX_OP_SELECT_FILE, 0);
    EXPECT_FALSE(GrixSetInfo(ready.handle, 1, INFO_BUFFER_COUNT, -1, 12));
    EXPECT_LAST_ERROR(1, GRIX_ERR_GRABBING, GRIX_OP_SET_INFO, 0);
    EXPECT_FALSE(GrixSetBufferAddress(ready.handle, 1, INFO_BUFFER_ADDRESS, -1, ready.buffers[0].data()));
    EXPECT_LAST_ERROR(1, GRIX_ERR_GRABBING, GRIX_OP_SET_BUFFER_ADDRESS, 0);
    EXPECT_FALSE(GrixReflectParam(ready.handle, 1));
    EXPECT_LAST_ERROR(1, GRIX_ERR_GRABBING, GRIX_OP_REFLECT_PARAM, 0);

    // A new grab starts again from the first frame number and slot 0.
    ASSERT_EQ(AwaitDeliveries(2), 2u);
    ASSERT_TRUE(GrixGrabStop(ready.handle, 1));
    ASSERT_TRUE(GrixGrabStart(ready.handle, 1, 0));
    // Relies on the count starting again with the grab; a count carried over from the first grab
    // would meet the target at once.
    ASSERT_EQ(AwaitDeliveries(2), 2u);
    int32_t frameNo = 0;
    int32_t bufferNo = -1;
    ASSERT_TRUE(GrixGetFrameNo(ready.handle, 1, &frameNo, nullptr, &bufferNo));
    EXPECT_EQ(frameNo, 2);
    EXPECT_EQ(bufferNo, 1);
}

// Whichever comes first, the waiter's call or the other thread's, the wait fails the same way.
TEST_F(Grab, BlockedWaitEndsWhenAnotherThreadStopsDisablesOrCloses) {
    struct WakeCase {
        const char* what;
        uint32_t code;
    };
    for (WakeCase c : {WakeCase{"stop", GRIX_ERR_NOT_GRABBING}, WakeCase{"disable", GRIX_ERR_EVENT_NOT_ENABLED},
                       WakeCase{"close", GRIX_ERR_INVALID_HANDLE}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start(Camera("[Faults]\nStopAfter = 0\n")));
        // The value -1 is neither true nor false, so the check for 0 below also shows that the
        // wait has returned.
        int32_t waitResult = -1;
        GRIXERRORINFO waitError{};
        std::thread waiter([&] {
            // The limit is far beyond the 20 ms before the other thread acts, so a wait that is
            // not woken shows up as a time-out instead of the expected code.
            waitResult = GrixWaitEvent(ready.handle, 1, EVENT_FRAME_END, 20000);
            waitError = LastError();
        });
        std::this_thread::sleep_for(milliseconds(20));
        std::string which = c.what;
        if (which == "stop") GrixGrabStop(ready.handle, 1);
        if (which == "disable") GrixSetEvent(ready.handle, 1, EVENT_FRAME_END, 0);
        if (which == "close") GrixClose(ready.handle, 1);
        // Until the join, the waiter may still be writing waitResult and waitError.
        waiter.join();
        EXPECT_EQ(waitResult, 0);
        EXPECT_EQ(waitError.dwCommonErrorCode, c.code) << DescribeError(waitError);
        TearDownChannel(&ready);
    }
}

// The program frees its buffers right after unregistering them; no frame may land later.
TEST_F(Grab, UnregisteringStopsTheGrabBeforeTheBuffersAreFreed) {
    // At this rate frames follow one another almost without pause, so a write is likely to be
    // under way when the buffer is taken back.
    ASSERT_TRUE(Start("[Camera]\nWidth = 640\nHeight = 480\nFrameRate = 100000\n"));
    ASSERT_GE(AwaitDeliveries(5), 5u);
    // Taking back the address of one buffer ends the whole grab. The call must not return while a
    // frame is still being written, because the next lines free the memory.
    ASSERT_TRUE(GrixSetBufferAddress(ready.handle, 1, INFO_BUFFER_ADDRESS, 0, nullptr));
    ready.buffers.clear();
    ready.buffers.shrink_to_fit();
    uint64_t delivered = Counters().framesDelivered;
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(Counters().framesDelivered, delivered);
    // Buffer 0 no longer has an address, so a new grab is refused.
    EXPECT_FALSE(GrixGrabStart(ready.handle, 1, 0));
    EXPECT_LAST_ERROR(1, GRIX_ERR_BUFFER_NOT_REGISTERED, GRIX_OP_GRAB_START, 0);
}

TEST_F(Grab, TeardownWhileFramesArriveFast) {
    // Nothing is checked after the teardown: a round passes by ending without a crash or a hang.
    // Several rounds give the stop a chance to hit different moments of a frame.
    for (int32_t round = 0; round < 5; ++round) {
        ASSERT_TRUE(Start("[Camera]\nWidth = 640\nHeight = 480\nFrameRate = 100000\n"));
        std::this_thread::sleep_for(milliseconds(2));
        TearDownChannel(&ready);
    }
}

}  // namespace
