// Acquisition set-up, the frame buffer ring and the teardown, one injected failure per row.
#include <gtest/gtest.h>

#include <algorithm>

#include "StageHarness.h"
#include "acquisition/AcquisitionSetup.h"

namespace {

constexpr DeviceHandle kHandle = 0x5150;
constexpr int32_t kChannel = 2;
constexpr char kIniPath[] = "/settings/camera.ini";
constexpr char kDetails[] =
    "--- Error Details ---\nChannel: 2\nGRIXERRORINFO.dwCommonErrorCode: 0x0042\n"
    "GRIXERRORINFO.dwBoardErrorCode : 0x0000\nGRIXERRORINFO.dwExtendErrorCode: 0x0000\n"
    "---------------------\n";

// Set-up's library calls when every step succeeds, in order.
std::vector<std::string> FullSetupCalls() {
    std::vector<std::string> calls = {"GrixOpen",    "GrixSelectFile", "GrixSetInfo", "GrixGetInfo",
                                      "GrixGetInfo", "GrixGetInfo",    "GrixGetInfo"};
    calls.insert(calls.end(), FRAME_BUFFER_COUNT, "GrixSetBufferAddress");
    calls.insert(calls.end(), {"GrixReflectParam", "GrixSetEvent", "GrixGrabStart"});
    return calls;
}

struct SetupRow {
    std::string name;
    std::function<void()> inject;
    std::string message;
    bool details;
    size_t setupCalls;    // library calls that set-up makes before it stops
    int framesAllocated;  // frame buffers held when set-up stops
    bool overlapAllocated;
};

std::vector<SetupRow> SetupRows() {
    const int32_t infoParameters[] = {INFO_WIDTH, INFO_HEIGHT, INFO_PIXEL_BITS, INFO_WRITER_ARG};
    std::vector<SetupRow> rows = {
        {"open", [] { Fake().failAt["GrixOpen"] = 1; }, "Failed to open Grix.\n", true, 1, 0, false},
        {"select file", [] { Fake().failAt["GrixSelectFile"] = 1; }, "Failed to load the ini file.\n", true, 2, 0,
         false},
        {"buffer count", [] { Fake().failAt["GrixSetInfo"] = 1; }, "Failed to set the number of image buffers.\n", true,
         3, 0, false},
    };
    for (size_t i = 0; i < 4; ++i) {
        rows.push_back({"get info " + std::to_string(i), [p = infoParameters[i]] { Fake().failInfoParameter = p; },
                        "Failed to get image information.\n", true, 4 + i, 0, false});
    }
    rows.push_back({"height 429", [] { Fake().info[INFO_HEIGHT] = 429; },
                    "OVERLAP_LINES (430) must be 0 to the image height (429).\n", false, 7, 0, false});
    for (int k = 1; k <= FRAME_BUFFER_COUNT; ++k) {
        rows.push_back({"allocate frame buffer " + std::to_string(k), [k] { Heap().failAlignedAt = k; },
                        "Failed to allocate a buffer.\n", false, static_cast<size_t>(7 + k - 1), k - 1, false});
    }
    // The memory check before each allocation fails as that allocation, before it is attempted.
    for (int k : {1, 2, 12}) {
        rows.push_back({"frame buffer " + std::to_string(k) + " beyond the memory the process can have",
                        [k] { Heap().refuseHoldAt = k; }, "Failed to allocate a buffer.\n", false,
                        static_cast<size_t>(7 + k - 1), k - 1, false});
    }
    for (int slot : {1, 5, 12}) {
        rows.push_back({"register slot " + std::to_string(slot),
                        [slot] { Fake().failAt["GrixSetBufferAddress"] = slot; },
                        "Failed to register the user buffer.\n", true, static_cast<size_t>(7 + slot), slot, false});
    }
    rows.push_back({"reflect", [] { Fake().failAt["GrixReflectParam"] = 1; }, "Failed to reflect the settings.\n", true,
                    20, 12, false});
    rows.push_back({"allocate overlap buffer", [] { Heap().failPlainAt = 1; },
                    "Failed to allocate a buffer for the overlapped image.\n", false, 20, 12, false});
    rows.push_back({"overlap buffer beyond the memory the process can have",
                    [] { Heap().refuseHoldAt = FRAME_BUFFER_COUNT + 1; },
                    "Failed to allocate a buffer for the overlapped image.\n", false, 20, 12, false});
    rows.push_back({"set event", [] { Fake().failAt["GrixSetEvent"] = 1; }, "Failed to set the frame end event.\n",
                    true, 21, 12, true});
    rows.push_back(
        {"grab start", [] { Fake().failAt["GrixGrabStart"] = 1; }, "Failed to start grab.\n", true, 22, 12, true});
    rows.push_back({"no failure", [] {}, "", false, 22, 12, true});
    return rows;
}

class SetupTest : public ::testing::Test {
protected:
    StageHarness console;
    RunState state;
    void Prepare() {
        console.Start("");
        InitRunState(state);
        state.boardTable = Fake().boardTable;
        state.boardIndex = 0;
        state.channel = kChannel;
        strcpy(state.iniPath, kIniPath);
        Fake().lastError = {kChannel, 0x42, 0, 0};
    }
    void TearDown() override { console.Stop(); }
};

TEST_F(SetupTest, EachFailingStepPrintsItsMessageAndTheTeardownReleasesWhatWasSetUp) {
    for (const SetupRow& row : SetupRows()) {
        SCOPED_TRACE(row.name);
        Prepare();
        row.inject();
        const bool setUp = SetUpAcquisition(state);
        EXPECT_EQ(setUp, row.message.empty());
        EXPECT_EQ(console.Output(), row.message + (row.details ? kDetails : ""));
        EXPECT_EQ(static_cast<int>(Heap().liveAligned.size()), row.framesAllocated);
        EXPECT_EQ(Heap().livePlain.size(), row.overlapAllocated ? 1u : 0u);

        const size_t callsBeforeTeardown = Fake().calls.size();
        TearDownAcquisition(state);

        std::vector<std::string> names = CallNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), "GrixGetLastErrorCode"), row.details ? 1 : 0);
        names.erase(std::remove(names.begin(), names.end(), "GrixGetLastErrorCode"), names.end());
        std::vector<std::string> expected = FullSetupCalls();
        expected.resize(row.setupCalls);
        expected.insert(expected.end(),
                        {"GrixGrabAbort", "GrixGrabStop", "GrixSetEvent", "GrixSetBufferAddress", "GrixClose"});
        EXPECT_EQ(names, expected);

        const DeviceHandle h = row.name == "open" ? INVALID_DEVICE_HANDLE : kHandle;
        const std::vector<GrixCall>& calls = Fake().calls;
        for (size_t i = callsBeforeTeardown; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].h, h) << calls[i].op;
            EXPECT_EQ(calls[i].ch, kChannel) << calls[i].op;
        }
        // Every frame buffer is freed after the library let go of them all and before the channel closes.
        EXPECT_TRUE(Heap().liveAligned.empty());
        EXPECT_TRUE(Heap().livePlain.empty());
        EXPECT_FALSE(Heap().mismatchedFree);
        EXPECT_EQ(static_cast<int>(Heap().freedAligned.size()), row.framesAllocated);
        for (size_t after : Heap().freeAfterCalls) EXPECT_EQ(after, callsBeforeTeardown + 4);
        for (int32_t k = 0; k < FRAME_BUFFER_COUNT; ++k) EXPECT_EQ(state.ring.slot[k], nullptr);
        EXPECT_EQ(state.overlapBuffer, nullptr);
        console.Stop();
    }
    console.Start("");
}

TEST_F(SetupTest, CallsCarryTheirArguments) {
    Prepare();
    ASSERT_TRUE(SetUpAcquisition(state));
    const GrixCall open = CallsOf("GrixOpen")[0];
    EXPECT_EQ(open.text, "FakeBoard");
    EXPECT_EQ(open.a, 7);
    EXPECT_EQ(open.ch, kChannel);
    const GrixCall select = CallsOf("GrixSelectFile")[0];
    EXPECT_EQ(select.text, kIniPath);
    EXPECT_EQ(select.a, 0);
    const GrixCall count = CallsOf("GrixSetInfo")[0];
    EXPECT_EQ(count.a, INFO_BUFFER_COUNT);
    EXPECT_EQ(count.b, -1);
    EXPECT_EQ(count.c, FRAME_BUFFER_COUNT);
    std::vector<int64_t> parameters;
    for (const GrixCall& call : CallsOf("GrixGetInfo")) parameters.push_back(call.a);
    EXPECT_EQ(parameters, (std::vector<int64_t>{INFO_WIDTH, INFO_HEIGHT, INFO_PIXEL_BITS, INFO_WRITER_ARG}));
    const std::vector<GrixCall> registrations = CallsOf("GrixSetBufferAddress");
    for (int32_t k = 0; k < FRAME_BUFFER_COUNT; ++k) {
        EXPECT_EQ(registrations[k].a, INFO_BUFFER_ADDRESS);
        EXPECT_EQ(registrations[k].b, -(k + 1)) << "slot " << k;
        EXPECT_EQ(registrations[k].address, state.ring.slot[k]) << "slot " << k;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(state.ring.slot[k]) % 16, 0u) << "slot " << k;
        const uint8_t* buffer = state.ring.slot[k];
        EXPECT_TRUE(std::all_of(buffer, buffer + state.geometry.frameBytes, [](uint8_t b) { return b == 0; }));
    }
    const GrixCall event = CallsOf("GrixSetEvent")[0];
    EXPECT_EQ(event.a, EVENT_FRAME_END);
    EXPECT_EQ(event.b, 1);
    EXPECT_EQ(CallsOf("GrixGrabStart")[0].a, 0);
    TearDownAcquisition(state);
}

TEST_F(SetupTest, MemoryIsAskedForAndGivenBackWithTheSizesOfTheBuffers) {
    Prepare();
    // An odd width and three bytes per pixel, so that lines and frames are no round numbers.
    Fake().info[INFO_WIDTH] = 641;
    Fake().info[INFO_PIXEL_BITS] = 24;
    ASSERT_TRUE(SetUpAcquisition(state));
    const uint64_t frameBytes = 641 * 3 * 480;
    const uint64_t overlapBytes = 641 * 3 * (480 + 860);
    // Each buffer's own size is checked before it is allocated.
    std::vector<uint64_t> checked(FRAME_BUFFER_COUNT, frameBytes);
    checked.push_back(overlapBytes);
    EXPECT_EQ(Heap().holdAsked, checked);
    TearDownAcquisition(state);
    std::vector<size_t> expected(FRAME_BUFFER_COUNT, frameBytes);
    expected.push_back(overlapBytes);
    EXPECT_EQ(Heap().freedBytes, expected);
}

TEST_F(SetupTest, GeometryIsDerivedFromWhatTheLibraryReports) {
    const struct {
        int32_t width, height, pixelBits;
        int32_t bytesPerPixel;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {641, 430, 8, 1, ""},
        {641, 431, 10, 2, ""},
        {641, 480, 12, 2, ""},
        {641, 480, 16, 2, ""},
        {641, 480, 24, 3, ""},
        {641, 480, 32, 4, ""},
        {641, 429, 8, 0, "OVERLAP_LINES (430) must be 0 to the image height (429).\n"},
        {641, -1, 8, 0, "OVERLAP_LINES (430) must be 0 to the image height (-1).\n"},
        {0, 480, 8, 0, "The image width (0) must be at least 1.\n"},
        {-640, 480, 8, 0, "The image width (-640) must be at least 1.\n"},
        {640, 480, 0, 0, "The pixel bits (0) must be at least 1.\n"},
        {640, 480, -8, 0, "The pixel bits (-8) must be at least 1.\n"},
        {65536, 32768, 8, 0, "The frame size (65536 x 32768 pixels of 1 byte) must be below 2^31 bytes.\n"},
        {32768, 32768, 16, 0, "The frame size (32768 x 32768 pixels of 2 bytes) must be below 2^31 bytes.\n"},
        {INT32_MAX, INT32_MAX, INT32_MAX, 0,
         "The frame size (2147483647 x 2147483647 pixels of 268435456 bytes) must be below 2^31 bytes.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.pixelBits));
        Prepare();
        Fake().info = {
            {INFO_WIDTH, c.width}, {INFO_HEIGHT, c.height}, {INFO_PIXEL_BITS, c.pixelBits}, {INFO_WRITER_ARG, 99}};
        const bool setUp = SetUpAcquisition(state);
        EXPECT_EQ(setUp, *c.refusal == '\0');
        EXPECT_EQ(console.Output(), c.refusal);
        if (setUp) {
            const FrameGeometry& g = state.geometry;
            EXPECT_EQ(g.bytesPerPixel, c.bytesPerPixel);
            EXPECT_EQ(g.lineBytes, int64_t{c.width} * c.bytesPerPixel);
            EXPECT_EQ(g.frameBytes, int64_t{c.width} * c.bytesPerPixel * c.height);
            EXPECT_EQ(g.writerArg, 99);
            // The overlapped-image buffer holds the frame and 430 lines on either side of it.
            ASSERT_EQ(Heap().plainBytes.size(), 1u);
            EXPECT_EQ(Heap().plainBytes[0], size_t(c.width) * c.bytesPerPixel * (c.height + 860));
            EXPECT_NE(state.overlapBuffer, nullptr);
        } else {
            // Refused before any allocation.
            EXPECT_EQ(Heap().alignedCalls, 0);
        }
        TearDownAcquisition(state);
        console.Stop();
    }
    console.Start("");
}

TEST_F(SetupTest, LargestAcceptedFrameReachesTheAllocation) {
    Prepare();
    // 2^31 - 65536 bytes: below the limit, so the refusal comes from the (failing) allocation.
    Fake().info[INFO_WIDTH] = 65536;
    Fake().info[INFO_HEIGHT] = 32767;
    Heap().failAlignedAt = 1;
    EXPECT_FALSE(SetUpAcquisition(state));
    EXPECT_EQ(console.Output(), "Failed to allocate a buffer.\n");
    EXPECT_EQ(state.geometry.frameBytes, (int64_t{1} << 31) - 65536);
    TearDownAcquisition(state);
}

}  // namespace
