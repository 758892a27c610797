// The camera kind against Aravis's in-process fake camera (no network: Device=Fake asks only
// the fake interface): listing, opening, the [Features] settings file, the geometry of each
// pixel format, frames landing in the program's buffers, and release with a grab running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BoardTestSupport.h"
#include "CameraNames.h"
#include "FrameIds.h"
#include "GrixIPL2.h"

namespace {

// The virtual board stands ahead of the camera so that the listing test can tell that cameras
// follow the boards. The camera's section gives no Id or Channels; the tests find it with ID 0 and
// a single channel.
const char* const kCameraBoards =
    "[Board0]\nName = Grabber\nId = 7\nChannels = 2\n[Camera0]\nDevice = Fake\nName = FakeCam\n";

// A test calls Open, then Load, then Start, in that order: the geometry Start reads is refused
// until a settings file has loaded. The handle and the buffers live in the fixture, so TearDown
// can release whatever a test left running when an assertion ended it early.
class Camera : public BoardRootTest {
protected:
    void SetUp() override {
        BoardRootTest::SetUp();
        WriteRootFile("Boards.ini", kCameraBoards);
    }

    // The order matters: the grab is ended first, then the event and the buffers are let go, then
    // the channel is closed, all before the fixture's destructor frees the vectors the grab writes
    // into. Results are ignored, because a test may have stopped before it reached the state that
    // a given call undoes.
    void TearDown() override {
        if (handle != INVALID_DEVICE_HANDLE) {
            GrixGrabAbort(handle, 1);
            GrixGrabStop(handle, 1);
            GrixSetEvent(handle, 1, EVENT_FRAME_END, 0);
            // Number 0 with a null address releases the registered buffers together; the negative
            // numbers used in Start register one each.
            GrixSetBufferAddress(handle, 1, INFO_BUFFER_ADDRESS, 0, nullptr);
            GrixClose(handle, 1);
        }
        BoardRootTest::TearDown();
    }

    // Returns a bool instead of asserting, since a fatal googletest assertion cannot be used in a
    // function that returns a value. Callers wrap it in ASSERT_TRUE, so a test does not go on with
    // an invalid handle.
    bool Open() {
        handle = GrixOpen("FakeCam", 0, 1);
        if (handle == INVALID_DEVICE_HANDLE) ADD_FAILURE() << "open failed: " << DescribeError(LastError());
        return handle != INVALID_DEVICE_HANDLE;
    }

    // Each call overwrites the same file and loads it on the open channel. A refusal is only
    // returned, not reported as a test failure, because several tests load faulty files on purpose
    // and then look at the error record.
    bool Load(const std::string& features) {
        std::string path = WriteRootFile("IniFile/camera.ini", features);
        return GrixSelectFile(handle, 1, path.c_str(), 0) != 0;
    }

    // Reads the geometry, registers bufferCount buffers of a frame each and starts the grab.
    bool Start(int32_t bufferCount = 12) {
        // The chain stops at the first call that fails, which leaves that call's error record for
        // the caller to print. The count has to be set before the loop below, because a
        // registration without a count is refused.
        if (!GrixGetInfo(handle, 1, INFO_WIDTH, 0, &width) || !GrixGetInfo(handle, 1, INFO_HEIGHT, 0, &height) ||
            !GrixGetInfo(handle, 1, INFO_PIXEL_BITS, 0, &pixelBits) ||
            !GrixSetInfo(handle, 1, INFO_BUFFER_COUNT, 0, bufferCount)) {
            return false;
        }
        // The buffers follow the geometry the library reports, not what the camera sends. 67 x 45
        // at 8 bits gives 3015 bytes; 64 x 48 at 16 bits gives 6144. The division by 8 suits the
        // 8, 16 and 24 bits that the formats tested here report.
        frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(pixelBits / 8);
        // The vectors get their final size before an address is handed over. Resizing one while it
        // is registered could free the memory the grab writes into.
        buffers.assign(static_cast<size_t>(bufferCount), std::vector<unsigned char>(frameBytes, 0));
        for (int32_t k = 0; k < bufferCount; ++k) {
            // Registration counts down from -1 while slots count up from 0: k = 0 registers as -1
            // and k = 11 as -12. Later the library names the same buffers by slot, 0 to 11, which
            // is also their index in the vector.
            if (!GrixSetBufferAddress(handle, 1, INFO_BUFFER_ADDRESS, -(k + 1),
                                      buffers[static_cast<size_t>(k)].data())) {
                return false;
            }
        }
        // A grab is refused until GrixReflectParam has applied the settings, and a wait is refused
        // until the event is enabled, so both come before the start. As above, the first failure
        // ends the chain and keeps its record.
        return GrixReflectParam(handle, 1) && GrixSetEvent(handle, 1, EVENT_FRAME_END, 1) &&
               GrixGrabStart(handle, 1, 0);
    }

    // The check is nonfatal because the function has to return a value; the struct starts zeroed,
    // so a failed call does not hand back uninitialized numbers.
    GrixCounters Counters() {
        GrixCounters counters{};
        EXPECT_TRUE(GrixGetCounters(handle, 1, &counters));
        return counters;
    }

    DeviceHandle handle = INVALID_DEVICE_HANDLE;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelBits = 0;
    size_t frameBytes = 0;
    std::vector<std::vector<unsigned char>> buffers;
};

TEST_F(Camera, ListedAfterTheBoardsWithOneChannelAndOpens) {
    GRIXBOARDTABLE table{};
    ASSERT_TRUE(GrixGetBoardInfoEx(&table)) << DescribeError(LastError());
    ASSERT_EQ(table.nBoardCount, 2);
    EXPECT_STREQ(table.board[0].szBoardName, "Grabber");
    EXPECT_STREQ(table.board[1].szBoardName, "FakeCam");
    EXPECT_EQ(table.board[1].nBoardId, 0);
    EXPECT_EQ(table.board[1].nChannelCount, 1);

    // This open is refused for its channel, and the record carries the channel asked for, 2. It
    // runs while nothing is open yet, so the busy check further down cannot be what refuses it.
    EXPECT_EQ(GrixOpen("FakeCam", 0, 2), INVALID_DEVICE_HANDLE);
    EXPECT_LAST_ERROR(2, GRIX_ERR_INVALID_CHANNEL, GRIX_OP_OPEN, 2);
    ASSERT_TRUE(Open());
    // GrixOpen is called directly here, since Open would overwrite the fixture's handle with the
    // invalid result and TearDown would then leave the first channel open.
    EXPECT_EQ(GrixOpen("FakeCam", 0, 1), INVALID_DEVICE_HANDLE);
    EXPECT_LAST_ERROR(1, GRIX_ERR_CHANNEL_BUSY, GRIX_OP_OPEN, 1);
    int32_t value = 0;
    EXPECT_FALSE(GrixGetInfo(handle, 1, INFO_WIDTH, 0, &value));
    EXPECT_LAST_ERROR(1, GRIX_ERR_NO_SETTINGS, GRIX_OP_GET_INFO, 0);
}

TEST_F(Camera, SettingsFaultsNameTheirLine) {
    ASSERT_TRUE(Open());
    // A code of GRIX_ERR_NONE means the file must load, and the line is then not looked at.
    struct SettingsCase {
        const char* what;
        const char* text;
        uint32_t code;
        uint32_t line;
    };
    const SettingsCase cases[] = {
        {"good file", "; a comment\n\n[Features]\nWidth = 320\nPixelFormat = Mono16\n", GRIX_ERR_NONE, 0},
        {"empty section", "[Features]\n", GRIX_ERR_NONE, 0},
        {"unknown feature", "[Features]\nWidth = 320\n\n# blank and comment lines count\nNoSuchFeature = 1\n",
         GRIX_ERR_UNKNOWN_FEATURE, 5},
        {"integer that does not parse", "[Features]\nWidth = 12abc\n", GRIX_ERR_FEATURE_BAD_VALUE, 2},
        {"enumeration entry unknown", "[Features]\nPixelFormat = Mono9\n", GRIX_ERR_FEATURE_BAD_VALUE, 2},
        {"out of range", "[Features]\nHeight = 100\nWidth = 99999\n", GRIX_ERR_FEATURE_OUT_OF_RANGE, 3},
        {"read-only feature", "[Features]\nPayloadSize = 5\n", GRIX_ERR_FEATURE_NOT_WRITABLE, 2},
        {"other section", "[Features]\nWidth = 320\n[Faults]\n", GRIX_ERR_UNKNOWN_SECTION, 3},
        {"a virtual board's settings", "[Camera]\nWidth = 640\n", GRIX_ERR_UNKNOWN_SECTION, 1},
        {"not Name = Value", "[Features]\nWidth\n", GRIX_ERR_SYNTAX, 2},
        {"section twice", "[Features]\n[Features]\n", GRIX_ERR_DUPLICATE, 2},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool loaded = Load(c.text);
        EXPECT_EQ(loaded, c.code == GRIX_ERR_NONE);
        if (!loaded) {
            EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SELECT_FILE, c.line);
        }
    }
    // The last good file set Width 320; the features of the failed files before their fault line were
    // applied on the camera, which the next good file sets again.
    ASSERT_TRUE(Load("[Features]\nWidth = 320\nHeight = 240\n"));
    int32_t value = 0;
    EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_WIDTH, 0, &value));
    EXPECT_EQ(value, 320);
}

// The error record says only 0x0505 on line 2; the library's log names the feature, the value and
// what the camera takes instead, and says nothing unless asked.
TEST_F(Camera, TheLogSaysWhichFeatureWasRefusedAndWhatTheCameraAllows) {
    ASSERT_TRUE(Open());
    // The empty file is written just to learn the full path, which the log line must quote. Load
    // later overwrites the same file with each case's text.
    const std::string path = WriteRootFile("IniFile/camera.ini", "");
    struct LogCase {
        const char* text;
        uint32_t code;
        const char* feature;
        const char* allows;
    };
    const LogCase cases[] = {
        {"[Features]\nPixelFormat = YUV422\n", GRIX_ERR_FEATURE_BAD_VALUE, "PixelFormat = YUV422",
         "the camera allows one of BayerBG8, BayerGB8, BayerGR8, BayerRG8, Mono8, RGB8, Mono16\n"},
        {"[Features]\nWidth = 99999\n", GRIX_ERR_FEATURE_OUT_OF_RANGE, "Width = 99999",
         "the camera allows 1 to 2048 in steps of 1\n"},
        {"[Features]\nNoSuchFeature = 1\n", GRIX_ERR_UNKNOWN_FEATURE, "NoSuchFeature = 1",
         "the camera allows no feature of that name on this camera\n"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The same faulty file is loaded twice, first with the log off, where nothing may be
        // written, then with it on.
        EXPECT_EQ(LibraryLogOf(false, [&] { EXPECT_FALSE(Load(c.text)); }), "");
        const std::string log = LibraryLogOf(true, [&] { EXPECT_FALSE(Load(c.text)); });
        EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SELECT_FILE, 2);
        // The prefix ends at "(0x" so that the digits after it are not pinned. The allows texts
        // end in a newline and the whole log may hold one newline, so the sentence about what the
        // camera takes has to close a single line.
        const std::string start = "grixlib2: " + path + " line 2: feature " + c.feature + " refused (0x";
        EXPECT_EQ(log.substr(0, start.size()), start) << log;
        EXPECT_NE(log.find(c.allows), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST_F(Camera, TheSampleCameraSettingsLoad) {
    ASSERT_TRUE(Open());
    // The sample is loaded from its own folder, not through Load, so the test fails as soon as the
    // sample names a feature or a value that the fake camera refuses.
    const std::string path = std::string(GRIXLIB2_SAMPLE_DIR) + "/IniFile/camera.ini";
    EXPECT_TRUE(GrixSelectFile(handle, 1, path.c_str(), 0)) << DescribeError(LastError());
    int32_t value = 0;
    EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_HEIGHT, 0, &value));
    EXPECT_GE(value, 430) << "the program needs room for 430 lines on either side of a frame boundary";
}

TEST_F(Camera, GeometryOfEachPixelFormat) {
    ASSERT_TRUE(Open());
    struct FormatCase {
        const char* format;
        int32_t pixelBits;
        int32_t writerArg;
    };
    // The bits are those of a whole pixel: RGB8 has three bytes, hence 24, while BayerRG8 stores
    // one value a pixel and so reports the same as Mono8. The writer argument equals the bits
    // except for RGB8, which has a constant of its own.
    const FormatCase cases[] = {
        {"Mono8", 8, 8},
        {"Mono16", 16, 16},
        {"RGB8", 24, GRIXIPL2_WRITER_ARG_RGB8},
        {"BayerRG8", 8, 8},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        // The odd size, 333 x 431, would show up any rounding of the width or height. A failed
        // load ends the test, since the queries below would otherwise answer for the format loaded
        // before.
        ASSERT_TRUE(Load(std::string("[Features]\nWidth = 333\nHeight = 431\nPixelFormat = ") + c.format + "\n"))
            << DescribeError(LastError());
        int32_t w = 0, h = 0, bits = 0, writerArg = 0;
        EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_WIDTH, 0, &w));
        EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_HEIGHT, 0, &h));
        EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_PIXEL_BITS, 0, &bits));
        EXPECT_TRUE(GrixGetInfo(handle, 1, INFO_WRITER_ARG, 0, &writerArg));
        EXPECT_EQ(w, 333);
        EXPECT_EQ(h, 431);
        EXPECT_EQ(bits, c.pixelBits);
        EXPECT_EQ(writerArg, c.writerArg);
    }
}

// The fake's Mono8 picture is (x + y + frame id) mod 255. The fake's ids repeat every 65535
// frames, a multiple of 255, so the continuous frame number gives the same picture.
TEST_F(Camera, FramesLandInTheProgramsBuffersWithTheirNumbers) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Load("[Features]\nWidth = 67\nHeight = 45\nPixelFormat = Mono8\nAcquisitionFrameRate = 1000\n"));
    ASSERT_TRUE(Start()) << DescribeError(LastError());
    int32_t previous = 0;
    // The fake's first id is 65401 and its ids wrap after 65535.
    for (int frame = 0; frame < 2000 && previous <= 65600; ++frame) {
        ASSERT_TRUE(GrixWaitEvent(handle, 1, EVENT_FRAME_END, 3000)) << DescribeError(LastError());
        // The buffer number starts at -1, so a call that succeeded without filling it would fail
        // the range check that guards the indexing below.
        int32_t frameNo = 0, bufferNo = -1;
        ASSERT_TRUE(GrixGetFrameNo(handle, 1, &frameNo, nullptr, &bufferNo));
        ASSERT_GE(bufferNo, 0);
        ASSERT_LT(bufferNo, 12);
        void* address = nullptr;
        ASSERT_TRUE(GrixGetBufferAddress(handle, 1, INFO_BUFFER_ADDRESS, bufferNo, &address));
        ASSERT_EQ(address, buffers[static_cast<size_t>(bufferNo)].data());
        // Numbers must grow but need not be consecutive, because a slow test run may miss frames.
        // The first frame has nothing to be compared with.
        if (frame > 0) {
            EXPECT_GT(frameNo, previous) << "frame numbers run on, across the fake's id wrap too";
        }
        previous = frameNo;
        const unsigned char* pixels = static_cast<const unsigned char*>(address);
        // Steps of 11 and 7 check fifty pixels a frame, rows 0 to 44 and columns 0 to 63, which
        // keeps the loop quick enough for a fast camera.
        for (int32_t y = 0; y < height; y += 11) {
            for (int32_t x = 0; x < width; x += 7) {
                // Frame number 65536 stands for the fake's id 1, and at x = 7, y = 11 both give
                // 19: 65554 mod 255 is 19, as is 7 + 11 + 1.
                unsigned expected =
                    (static_cast<unsigned>(x) + static_cast<unsigned>(y) + static_cast<uint32_t>(frameNo)) % 255;
                ASSERT_EQ(pixels[y * width + x], expected) << "frame " << frameNo << " at " << x << "," << y;
            }
        }
    }
    // From 65401 it takes about 200 frames to pass 65600, well beyond the wrap at 65535. If the
    // numbers fell back at the wrap, the loop would end at its limit of 2000 frames and this check
    // would fail.
    EXPECT_GT(previous, 65600);
    GrixCounters counters = Counters();
    EXPECT_EQ(counters.framesIncomplete, 0u);
}

// Frames that arrive while the program is busy are reported in order, at most three behind the
// one not yet reported: a program that was away long finds the newest but three, and then the
// three after it at once, one per wait, so a burst from the network is no gap.
TEST_F(Camera, FramesOfABurstAreReportedInOrder) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Load("[Features]\nWidth = 64\nHeight = 48\nAcquisitionFrameRate = 100\n"));
    ASSERT_TRUE(Start()) << DescribeError(LastError());
    ASSERT_TRUE(GrixWaitEvent(handle, 1, EVENT_FRAME_END, 3000));
    int32_t frameNo = 0, bufferNo = -1;
    ASSERT_TRUE(GrixGetFrameNo(handle, 1, &frameNo, nullptr, &bufferNo));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // about ten frames
    // A timeout of 0 means that the frame must already be pending. If frame n was reported before
    // the sleep and n + 10 is the newest now, this wait reports n + 7 and the three in the loop
    // report n + 8, n + 9 and n + 10.
    ASSERT_TRUE(GrixWaitEvent(handle, 1, EVENT_FRAME_END, 0));
    int32_t reported[4] = {};
    ASSERT_TRUE(GrixGetFrameNo(handle, 1, &reported[0], nullptr, &bufferNo));
    EXPECT_GT(reported[0], frameNo + 1) << "away for ten frames: the oldest were skipped";
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(GrixWaitEvent(handle, 1, EVENT_FRAME_END, 0)) << "frame " << i << " of the burst waits";
        ASSERT_TRUE(GrixGetFrameNo(handle, 1, &reported[i], nullptr, &bufferNo));
        EXPECT_EQ(reported[i], reported[i - 1] + 1);
    }
}

TEST_F(Camera, PayloadLargerThanTheFrameFailsTheStart) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Load("[Features]\nWidth = 64\nHeight = 48\nPixelFormat = Mono8\n"));
    // A file that fails at its last line leaves the lines before it applied: the camera now
    // sends two bytes a pixel into buffers sized for the geometry loaded before.
    EXPECT_FALSE(Load("[Features]\nPixelFormat = Mono16\nWidth = 99999\n"));
    EXPECT_LAST_ERROR(1, GRIX_ERR_FEATURE_OUT_OF_RANGE, GRIX_OP_SELECT_FILE, 3);
    // Start still reads 8 bits a pixel and registers buffers of 3072 bytes, while the camera would
    // send 64 x 48 x 2 = 6144. The start must refuse this before a frame overruns a buffer, and
    // the record carries the payload size.
    EXPECT_FALSE(Start());
    EXPECT_LAST_ERROR(1, GRIX_ERR_PAYLOAD_TOO_LARGE, GRIX_OP_GRAB_START, 64 * 48 * 2);
    // Loaded again, the geometry fits the payload and the grab starts.
    ASSERT_TRUE(Load("[Features]\nPixelFormat = Mono16\n"));
    EXPECT_TRUE(Start()) << DescribeError(LastError());
}

TEST_F(Camera, CloseWithTheGrabRunningReleasesEverything) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Load("[Features]\nWidth = 256\nHeight = 256\nAcquisitionFrameRate = 500\n"));
    ASSERT_TRUE(Start()) << DescribeError(LastError());
    ASSERT_TRUE(GrixWaitEvent(handle, 1, EVENT_FRAME_END, 3000));
    // A second thread waits while the first closes: the wait ends, nothing writes the buffers after the close.
    std::thread waiter([this] {
        // The waiter reads the fixture's handle, so the main thread must not change it before the
        // join. A wait that returns false ends the loop; the limit of 1000 ends it even if the
        // waits went on succeeding.
        for (int i = 0; i < 1000 && GrixWaitEvent(handle, 1, EVENT_FRAME_END, 3000); ++i) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing without an abort or stop beforehand is the point: the close itself has to end the
    // grab and wake the waiter.
    EXPECT_TRUE(GrixClose(handle, 1));
    waiter.join();
    // At 500 frames a second the next 50 ms would bring about 25 frames, twice round the 12
    // buffers, so a grab still running would have written slot 0 again.
    std::vector<unsigned char> before = buffers[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(before, buffers[0]);
    // Set after the join, when no other thread reads it, and it keeps TearDown from calling into
    // the closed channel.
    handle = INVALID_DEVICE_HANDLE;
}

// A found camera's name: model and serial, the serial kept whole, unique in the list, 15 characters.
TEST(FoundCameraNames, KeepTheSerialWholeAndStayUnique) {
    BoardList list{};
    auto add = [&list](const char* name) {
        std::snprintf(list.boards[list.count++].entry.szBoardName, GRIX_BOARD_NAME_BYTES, "%s", name);
    };
    add("Fake-GV01");
    add("Grabber");
    struct NameCase {
        const char* what;
        const char* model;
        const char* serial;
        const char* name;
    };
    // Of the 15 characters the serial takes what it needs first: 40123456 uses 8 and the dash 1,
    // which leaves 6 for the model, acA192. A serial of 14 leaves no room for a model after the
    // dash. One of 17 loses its first two characters, so SERIAL-0000012345 becomes
    // RIAL-0000012345.
    const NameCase cases[] = {
        {"model and serial", "acA1920", "40123456", "acA192-40123456"},
        {"short enough as they are", "Cam", "SN7", "Cam-SN7"},
        {"a serial of 14 stands alone", "acA1920", "12345678901234", "12345678901234"},
        {"a serial of 15 stands alone", "acA1920", "123456789012345", "123456789012345"},
        {"a longer serial keeps its end", "acA1920", "SERIAL-0000012345", "RIAL-0000012345"},
        {"no serial: the model", "VeryLongModelName-X", "", "VeryLongModelNa"},
        {"no model: the serial", "", "SN7", "SN7"},
        {"a name taken", "Fake", "GV01", "Fake-GV01~2"},
        {"a long name taken", "", "Grabber", "Grabber~2"},
        {"control characters", "Ca\x7f", "S\n1", "Ca_-S_1"},
    };
    for (const NameCase& c : cases) {
        char name[GRIX_BOARD_NAME_BYTES];
        NameFoundCamera(c.model, c.serial, &list, name);
        EXPECT_STREQ(name, c.name) << c.what;
    }
    add("Fake-GV01~2");
    char name[GRIX_BOARD_NAME_BYTES];
    NameFoundCamera("Fake", "GV01", &list, name);
    EXPECT_STREQ(name, "Fake-GV01~3") << "the next free number";
    // The 16-character serial is first cut to its last 15, which this entry already holds. The
    // suffix ~2 then needs two places, so 13 digits remain in front of it.
    add("123456789012345");
    NameFoundCamera("acA1920", "X123456789012345", &list, name);
    EXPECT_STREQ(name, "1234567890123~2") << "a full-length name taken: its end gives way";
}

// The two lists pair up by position: each frame number is what the count must return for the id in
// the same place.
struct IdCase {
    const char* what;
    bool sixteenBit;
    std::vector<uint64_t> ids;
    std::vector<uint32_t> frameNos;
};

TEST(FrameIds, CountOnAcrossTheWrap) {
    // 16-bit ids run from 1 to 65535, so each wrap adds 65535, not 65536. Id 2 after 65534
    // therefore becomes 65535 + 2 = 65537, and id 1 after the second wrap becomes 2 x 65535 + 1 =
    // 131071.
    const IdCase cases[] = {
        {"16-bit wrap skips 0", true, {65533, 65534, 65535, 1, 2}, {65533, 65534, 65535, 65536, 65537}},
        {"a loss across the wrap is a gap", true, {65534, 2, 3}, {65534, 65537, 65538}},
        {"a loss of the last id before the wrap", true, {65534, 1}, {65534, 65536}},
        {"the same id again is the same frame", true, {7, 7, 8}, {7, 7, 8}},
        {"a second wrap", true, {65535, 1, 65535, 1}, {65535, 65536, 131070, 131071}},
        {"64-bit ids count on as they are", false, {1, 2, 70000, 70001}, {1, 2, 70000, 70001}},
        {"an id above 16 bits switches to 64-bit ids", true, {65535, 65536, 65537}, {65535, 65536, 65537}},
        {"the count wraps in 32 bits", false, {0xFFFFFFFFull, 0x100000000ull}, {0xFFFFFFFFu, 0}},
    };
    for (const IdCase& c : cases) {
        // Each case starts a fresh count, because the result for an id depends on the ids counted
        // before it.
        FrameIdCount count;
        StartFrameIdCount(&count, c.sixteenBit);
        std::vector<uint32_t> got;
        for (uint64_t id : c.ids) got.push_back(CountFrameId(&count, id));
        EXPECT_EQ(got, c.frameNos) << c.what;
    }
}

}  // namespace
