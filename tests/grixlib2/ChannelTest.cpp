// Opening channels, loading settings, buffers and the checks before a grab; none of these
// tests starts the grab thread.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "BoardTestSupport.h"

namespace {

using Channel = BoardRootTest;

// A board is found by its name and ID together, and its own channel count limits the channels. The
// cases that open also close again, so no later case can meet a busy channel.
TEST_F(Channel, OpensListedBoardChannelsOnly) {
    WriteRootFile("Boards.ini",
                  "[Board0]\nName = Alpha\nId = 5\nChannels = 2\n"
                  "[Board1]\nName = Beta\nId = 6\nChannels = 8\n");
    struct OpenCase {
        const char* what;
        const char* name;
        int32_t id;
        int32_t channel;
        uint32_t code;  // GRIX_ERR_NONE: opens
        uint32_t extend;
    };
    // What the last number holds depends on the code: the channel asked for when that is invalid,
    // the ID asked for when no board matches, and the argument's position, 1, for the null name.
    // VirtualGrabber is refused here because the boards file does not list it; tests that write no
    // boards file can open it.
    const OpenCase cases[] = {
        {"first channel", "Alpha", 5, 1, GRIX_ERR_NONE, 0},
        {"last channel of the second board", "Beta", 6, 8, GRIX_ERR_NONE, 0},
        {"channel 0", "Alpha", 5, 0, GRIX_ERR_INVALID_CHANNEL, 0},
        {"channel above the board's count", "Alpha", 5, 3, GRIX_ERR_INVALID_CHANNEL, 3},
        {"name of another board's ID", "Alpha", 6, 1, GRIX_ERR_NO_SUCH_BOARD, 6},
        {"name in other case", "alpha", 5, 1, GRIX_ERR_NO_SUCH_BOARD, 5},
        {"default board not listed", "VirtualGrabber", 0, 1, GRIX_ERR_NO_SUCH_BOARD, 0},
        {"no name", nullptr, 5, 1, GRIX_ERR_INVALID_ARGUMENT, 1},
    };
    for (const OpenCase& c : cases) {
        DeviceHandle h = GrixOpen(c.name, c.id, c.channel);
        if (c.code == GRIX_ERR_NONE) {
            EXPECT_NE(h, INVALID_DEVICE_HANDLE) << c.what << ": " << DescribeError(LastError());
            EXPECT_TRUE(GrixClose(h, c.channel)) << c.what;
        } else {
            // The record carries the channel just as the caller gave it, even 0 or one above the
            // board's count.
            EXPECT_EQ(h, INVALID_DEVICE_HANDLE) << c.what;
            EXPECT_LAST_ERROR(c.channel, c.code, GRIX_OP_OPEN, c.extend);
        }
    }
}

TEST_F(Channel, OneHandlePerBoardChannelAtATime) {
    // No boards file is written here, so the default board serves. Its two channels open side by
    // side, which shows that being busy belongs to a channel and not to the whole board.
    DeviceHandle first = GrixOpen("VirtualGrabber", 0, 1);
    DeviceHandle second = GrixOpen("VirtualGrabber", 0, 2);
    ASSERT_NE(first, INVALID_DEVICE_HANDLE);
    ASSERT_NE(second, INVALID_DEVICE_HANDLE);
    EXPECT_EQ(GrixOpen("VirtualGrabber", 0, 1), INVALID_DEVICE_HANDLE);
    EXPECT_LAST_ERROR(1, GRIX_ERR_CHANNEL_BUSY, GRIX_OP_OPEN, 1);

    EXPECT_TRUE(GrixClose(first, 1));
    DeviceHandle reopened = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(reopened, INVALID_DEVICE_HANDLE);
    // The old handle stays dead even though its channel is open again.
    EXPECT_NE(reopened, first);
    // Were the handle value used again, this late call would act on the channel its new owner had
    // just opened.
    EXPECT_FALSE(GrixReflectParam(first, 1));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_HANDLE, GRIX_OP_REFLECT_PARAM, 0);
    EXPECT_TRUE(GrixClose(reopened, 1));
    EXPECT_TRUE(GrixClose(second, 2));
}

TEST_F(Channel, MalformedBoardsFileRefusesOpen) {
    // The section gives a name but lacks another required key. The open must fail with the file's
    // own fault rather than report that the board was not found.
    WriteRootFile("Boards.ini", "[Board0]\nName = A\n");
    EXPECT_EQ(GrixOpen("A", 0, 1), INVALID_DEVICE_HANDLE);
    EXPECT_LAST_ERROR(1, GRIX_ERR_MISSING_KEY, GRIX_OP_OPEN, 1);
}

// The teardown makes these calls with whatever handle it holds, -1 included.
TEST_F(Channel, TeardownCallsWithoutAChannelFailHarmlessly) {
    // Opening and closing first yields a handle that was once valid, which makes a different case
    // from -1 and from a number never handed out.
    DeviceHandle open = GrixOpen("VirtualGrabber", 0, 2);
    ASSERT_NE(open, INVALID_DEVICE_HANDLE);
    ASSERT_TRUE(GrixClose(open, 2));
    struct Call {
        DeviceHandle h;
        int32_t ch;
        const char* what;
    };
    const Call calls[] = {{INVALID_DEVICE_HANDLE, 0, "handle -1, channel 0"},
                          {INVALID_DEVICE_HANDLE, 2, "handle -1, channel 2"},
                          {open, 2, "closed handle"},
                          {12345, 1, "made-up handle"}};
    // These are the calls of the camera fixture's TearDown, in the same order. Channel 0 would be
    // invalid as well, yet the code expected is that of the handle: the handle is checked before
    // the channel.
    for (const Call& c : calls) {
        EXPECT_FALSE(GrixGrabAbort(c.h, c.ch)) << c.what;
        EXPECT_LAST_ERROR(c.ch, GRIX_ERR_INVALID_HANDLE, GRIX_OP_GRAB_ABORT, 0);
        EXPECT_FALSE(GrixGrabStop(c.h, c.ch)) << c.what;
        EXPECT_LAST_ERROR(c.ch, GRIX_ERR_INVALID_HANDLE, GRIX_OP_GRAB_STOP, 0);
        EXPECT_FALSE(GrixSetEvent(c.h, c.ch, EVENT_FRAME_END, 0)) << c.what;
        EXPECT_LAST_ERROR(c.ch, GRIX_ERR_INVALID_HANDLE, GRIX_OP_SET_EVENT, 0);
        EXPECT_FALSE(GrixSetBufferAddress(c.h, c.ch, INFO_BUFFER_ADDRESS, 0, nullptr)) << c.what;
        EXPECT_LAST_ERROR(c.ch, GRIX_ERR_INVALID_HANDLE, GRIX_OP_SET_BUFFER_ADDRESS, 0);
        EXPECT_FALSE(GrixClose(c.h, c.ch)) << c.what;
        EXPECT_LAST_ERROR(c.ch, GRIX_ERR_INVALID_HANDLE, GRIX_OP_CLOSE, 0);
    }
    // With no struct to fill, the query itself must fail and must not write through the null
    // pointer.
    EXPECT_FALSE(GrixGetLastErrorCode(nullptr, 0));
}

TEST_F(Channel, HandleOnlyServesItsOwnChannel) {
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(h, INVALID_DEVICE_HANDLE);
    // The handle belongs to channel 1, and a call that names another channel is refused with that
    // channel in the record, so one channel cannot be stopped through the handle of its neighbour.
    EXPECT_FALSE(GrixGrabStop(h, 2));
    EXPECT_LAST_ERROR(2, GRIX_ERR_INVALID_CHANNEL, GRIX_OP_GRAB_STOP, 2);
    EXPECT_FALSE(GrixGrabStop(h, 0));
    EXPECT_LAST_ERROR(0, GRIX_ERR_INVALID_CHANNEL, GRIX_OP_GRAB_STOP, 0);
    // Stopping a channel that does not grab is harmless.
    EXPECT_TRUE(GrixGrabAbort(h, 1));
    EXPECT_TRUE(GrixGrabStop(h, 1));
    EXPECT_TRUE(GrixClose(h, 1));
}

TEST_F(Channel, ReportsTheGeometryOfTheLoadedFile) {
    std::string path = WriteRootFile("IniFile/mono12.ini", "[Camera]\nWidth = 1024\nHeight = 768\nPixelBits = 12\n");
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(h, INVALID_DEVICE_HANDLE);
    int32_t value = -1;
    // The geometry comes from the settings file alone: an open channel has none to report until a
    // load has succeeded.
    EXPECT_FALSE(GrixGetInfo(h, 1, INFO_WIDTH, 0, &value));
    EXPECT_LAST_ERROR(1, GRIX_ERR_NO_SETTINGS, GRIX_OP_GET_INFO, 0);

    ASSERT_TRUE(GrixSelectFile(h, 1, path.c_str(), 0)) << DescribeError(LastError());
    struct InfoCase {
        int32_t parameter;
        int32_t expected;
    };
    // For this mono file the writer argument equals the pixel bits, 12. The buffer count reads 0
    // until the program sets one.
    for (InfoCase c : {InfoCase{INFO_WIDTH, 1024}, InfoCase{INFO_HEIGHT, 768}, InfoCase{INFO_PIXEL_BITS, 12},
                       InfoCase{INFO_WRITER_ARG, 12}, InfoCase{INFO_BUFFER_COUNT, 0}}) {
        // Reset before each query, so that a call which succeeds without writing its result cannot
        // pass on the value of the query before.
        value = -1;
        EXPECT_TRUE(GrixGetInfo(h, 1, c.parameter, 0, &value)) << std::hex << c.parameter;
        EXPECT_EQ(value, c.expected) << std::hex << c.parameter;
    }
    // An unknown parameter is recorded by its own number, whereas the null result pointer below is
    // recorded by its position, the fifth argument.
    EXPECT_FALSE(GrixGetInfo(h, 1, 0x1234, 0, &value));
    EXPECT_LAST_ERROR(1, GRIX_ERR_UNKNOWN_PARAMETER, GRIX_OP_GET_INFO, 0x1234);
    EXPECT_FALSE(GrixGetInfo(h, 1, INFO_WIDTH, 0, nullptr));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_GET_INFO, 5);
    EXPECT_TRUE(GrixClose(h, 1));
}

TEST_F(Channel, SelectFileRecordsWhyAFileDoesNotLoad) {
    // The width of 800 is the mark that the loop looks for after each failed load.
    std::string good = WriteRootFile("IniFile/good.ini", "[Camera]\nWidth = 800\n");
    std::string bad = WriteRootFile("IniFile/bad.ini", "; fine\n[Camera]\nHeight = 480\nPixelBits = 9\n");
    // One byte over the limit and made of blank lines, so that the size is what the load has to
    // object to.
    std::string large = WriteRootFile("IniFile/large.ini", std::string(GRIX_MAX_FILE_BYTES + 1, '\n'));
    std::string missing = (root / "IniFile" / "missing.ini").string();
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(h, INVALID_DEVICE_HANDLE);
    ASSERT_TRUE(GrixSelectFile(h, 1, good.c_str(), 0));

    struct LoadCase {
        const char* what;
        const char* path;
        int32_t reserved;
        uint32_t code;
        uint32_t extend;
    };
    // The table below keeps bare pointers from c_str(), so the strings behind them are declared
    // before it and must not change while it is in use.
    const std::string folder = (root / "IniFile").string();
    // Opening a named pipe for reading blocks until a writer comes, and none ever does.
    const std::string pipe = (root / "IniFile" / "pipe.ini").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The last number is the line for a bad value, an errno for a path that cannot be read, the
    // limit itself for a file too large, and the argument's position for a bad argument. The pipe
    // and /dev/zero must be refused by their kind: reading the one would block, and the other
    // never ends.
    const LoadCase cases[] = {
        {"bad value", bad.c_str(), 0, GRIX_ERR_BAD_VALUE, 4},
        {"missing file", missing.c_str(), 0, GRIX_ERR_FILE_NOT_FOUND, ENOENT},
        {"folder", folder.c_str(), 0, GRIX_ERR_FILE_UNREADABLE, EISDIR},
        {"named pipe", pipe.c_str(), 0, GRIX_ERR_FILE_UNREADABLE, EINVAL},
        {"device", "/dev/zero", 0, GRIX_ERR_FILE_UNREADABLE, EINVAL},
        {"too large", large.c_str(), 0, GRIX_ERR_FILE_TOO_LARGE, GRIX_MAX_FILE_BYTES},
        {"no path", nullptr, 0, GRIX_ERR_INVALID_ARGUMENT, 3},
        {"reserved not 0", good.c_str(), 1, GRIX_ERR_INVALID_ARGUMENT, 4},
    };
    for (const LoadCase& c : cases) {
        EXPECT_FALSE(GrixSelectFile(h, 1, c.path, c.reserved)) << c.what;
        EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SELECT_FILE, c.extend);
        int32_t width = 0;
        EXPECT_TRUE(GrixGetInfo(h, 1, INFO_WIDTH, 0, &width));
        EXPECT_EQ(width, 800) << c.what << ": a failed load keeps the settings loaded before";
    }
    EXPECT_TRUE(GrixClose(h, 1));
}

// Each test starts with channel 1 open and a small settings file loaded, but with no buffer count,
// no registrations, no event and nothing applied yet. What a test needs beyond that it sets up
// itself.
class Buffers : public BoardRootTest {
protected:
    void SetUp() override {
        BoardRootTest::SetUp();
        settingsPath = WriteRootFile("IniFile/small.ini", "[Camera]\nWidth = 16\nHeight = 4\n");
        h = GrixOpen("VirtualGrabber", 0, 1);
        ASSERT_NE(h, INVALID_DEVICE_HANDLE);
        ASSERT_TRUE(GrixSelectFile(h, 1, settingsPath.c_str(), 0));
        // 16 x 4 pixels at one byte each make the 64 bytes of a buffer, and 12 is the count most
        // of the tests below set.
        buffers.assign(12, std::vector<unsigned char>(64, 0));
    }
    void TearDown() override {
        // The result is ignored, since SetUp may have failed before the channel opened; closing an
        // invalid handle does no more than fail.
        GrixClose(h, 1);
        BoardRootTest::TearDown();
    }
    // The buffer count has to be set first. The loop stops at the first refusal, and count must
    // not exceed the 12 buffers made in SetUp.
    bool RegisterAll(int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            if (!GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, -(k + 1), buffers[static_cast<size_t>(k)].data())) {
                return false;
            }
        }
        return true;
    }

    // Kept so that a test can load the same file again, which drops the count and the
    // registrations.
    std::string settingsPath;
    DeviceHandle h = INVALID_DEVICE_HANDLE;
    std::vector<std::vector<unsigned char>> buffers;
};

TEST_F(Buffers, RegistrationNumbersMapToSlots) {
    EXPECT_FALSE(GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, -1, buffers[0].data()));
    EXPECT_LAST_ERROR(1, GRIX_ERR_BUFFER_COUNT_NOT_SET, GRIX_OP_SET_BUFFER_ADDRESS, 0);

    // The index is -1 here and 0 in the camera tests; the table in the next test shows that both
    // are accepted and that 1 is not.
    ASSERT_TRUE(GrixSetInfo(h, 1, INFO_BUFFER_COUNT, -1, 12));
    int32_t count = 0;
    EXPECT_TRUE(GrixGetInfo(h, 1, INFO_BUFFER_COUNT, 0, &count));
    EXPECT_EQ(count, 12);
    ASSERT_TRUE(RegisterAll(12));
    for (int32_t k = 0; k < 12; ++k) {
        void* address = nullptr;
        EXPECT_TRUE(GrixGetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, k, &address)) << "slot " << k;
        EXPECT_EQ(address, buffers[static_cast<size_t>(k)].data()) << "slot " << k;
    }

    struct BadRegistration {
        int32_t number;
        void* address;
        uint32_t extend;
    };
    // With 12 buffers the numbers run from -1 to -12, so -13 and 1 fall outside. INT32_MIN is
    // there because negating it overflows 32 bits. The last two mix the forms: a registration
    // without an address, and the release number 0 with one. Position 4 is the number, 5 the
    // address.
    for (BadRegistration c : {BadRegistration{-13, buffers[0].data(), 4}, BadRegistration{1, buffers[0].data(), 4},
                              BadRegistration{INT32_MIN, buffers[0].data(), 4}, BadRegistration{-1, nullptr, 5},
                              BadRegistration{0, buffers[0].data(), 5}}) {
        EXPECT_FALSE(GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, c.number, c.address)) << c.number;
        EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_SET_BUFFER_ADDRESS, c.extend);
    }
    void* address = nullptr;
    // Slots run from 0 to 11, so 12 is the first one out of range. That is a bad argument, unlike
    // slot 3 below, which is in range but empty after the release.
    EXPECT_FALSE(GrixGetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 12, &address));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_GET_BUFFER_ADDRESS, 4);

    EXPECT_TRUE(GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 0, nullptr));
    EXPECT_FALSE(GrixGetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 3, &address));
    EXPECT_LAST_ERROR(1, GRIX_ERR_BUFFER_NOT_REGISTERED, GRIX_OP_GET_BUFFER_ADDRESS, 3);
}

TEST_F(Buffers, BufferCountIsTheOnlyWritableInfo) {
    struct SetCase {
        const char* what;
        int32_t parameter;
        int32_t index;
        int32_t value;
        uint32_t code;
        uint32_t extend;
    };
    // Refused values are recorded by position, 5 for the value and 4 for the index, and refused
    // parameters by their own number. The buffer address is unknown to this call rather than
    // read-only, because it has calls of its own.
    const SetCase cases[] = {
        {"count 1 at index 0", INFO_BUFFER_COUNT, 0, 1, GRIX_ERR_NONE, 0},
        {"largest count", INFO_BUFFER_COUNT, -1, GRIX_MAX_BUFFER_COUNT, GRIX_ERR_NONE, 0},
        {"count 0", INFO_BUFFER_COUNT, -1, 0, GRIX_ERR_INVALID_ARGUMENT, 5},
        {"count above the largest", INFO_BUFFER_COUNT, -1, GRIX_MAX_BUFFER_COUNT + 1, GRIX_ERR_INVALID_ARGUMENT, 5},
        {"index 1", INFO_BUFFER_COUNT, 1, 12, GRIX_ERR_INVALID_ARGUMENT, 4},
        {"width", INFO_WIDTH, -1, 100, GRIX_ERR_READ_ONLY_PARAMETER, INFO_WIDTH},
        {"writer argument", INFO_WRITER_ARG, -1, 8, GRIX_ERR_READ_ONLY_PARAMETER, INFO_WRITER_ARG},
        {"buffer address", INFO_BUFFER_ADDRESS, -1, 8, GRIX_ERR_UNKNOWN_PARAMETER, INFO_BUFFER_ADDRESS},
    };
    for (const SetCase& c : cases) {
        int32_t ok = GrixSetInfo(h, 1, c.parameter, c.index, c.value);
        EXPECT_EQ(ok != 0, c.code == GRIX_ERR_NONE) << c.what;
        if (!ok) {
            EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SET_INFO, c.extend);
        }
    }
}

TEST_F(Buffers, GrabStartNeedsSettingsAppliedAndEveryBufferRegistered) {
    struct StartCase {
        const char* what;
        int32_t bufferCount;  // 0: not set
        int32_t registered;
        bool reflect;
        int32_t mode;
        uint32_t code;
        uint32_t extend;
    };
    // Each case leaves one condition unmet. For a missing buffer the record names the first empty
    // slot: none registered gives 0, and 11 registered fill slots 0 to 10, which gives 11.
    const StartCase cases[] = {
        {"settings not applied", 12, 12, false, 0, GRIX_ERR_SETTINGS_NOT_APPLIED, 0},
        {"buffer count not set", 0, 0, true, 0, GRIX_ERR_BUFFER_COUNT_NOT_SET, 0},
        {"no buffer registered", 12, 0, true, 0, GRIX_ERR_BUFFER_NOT_REGISTERED, 0},
        {"last buffer missing", 12, 11, true, 0, GRIX_ERR_BUFFER_NOT_REGISTERED, 11},
        {"unknown mode", 12, 12, true, 1, GRIX_ERR_INVALID_ARGUMENT, 3},
    };
    for (const StartCase& c : cases) {
        ASSERT_TRUE(GrixSelectFile(h, 1, settingsPath.c_str(), 0)) << c.what;  // starts over: no count, no buffers
        // A count of 0 is itself refused by GrixSetInfo, so leaving the count unset means not
        // making the call.
        if (c.bufferCount) {
            ASSERT_TRUE(GrixSetInfo(h, 1, INFO_BUFFER_COUNT, -1, c.bufferCount)) << c.what;
        }
        ASSERT_TRUE(RegisterAll(c.registered)) << c.what;
        if (c.reflect) {
            ASSERT_TRUE(GrixReflectParam(h, 1)) << c.what;
        }
        EXPECT_FALSE(GrixGrabStart(h, 1, c.mode)) << c.what;
        EXPECT_LAST_ERROR(1, c.code, GRIX_OP_GRAB_START, c.extend);
    }
}

TEST_F(Buffers, WaitAndFrameQueriesFailWithoutAGrab) {
    int32_t frameNo = 0;
    int32_t bufferNo = 0;
    // The event is checked before the grab: while it is disabled the wait reports that, and once
    // it is enabled the same wait reports that nothing grabs. Both fail at once instead of sitting
    // out the timeout.
    EXPECT_FALSE(GrixWaitEvent(h, 1, EVENT_FRAME_END, 10));
    EXPECT_LAST_ERROR(1, GRIX_ERR_EVENT_NOT_ENABLED, GRIX_OP_WAIT_EVENT, EVENT_FRAME_END);
    ASSERT_TRUE(GrixSetEvent(h, 1, EVENT_FRAME_END, 1));
    EXPECT_FALSE(GrixWaitEvent(h, 1, EVENT_FRAME_END, 10));
    EXPECT_LAST_ERROR(1, GRIX_ERR_NOT_GRABBING, GRIX_OP_WAIT_EVENT, 0);
    // The arguments are checked ahead of the grab state, for with no grab running these two calls
    // still report the bad event, position 3, and the negative timeout, position 4.
    EXPECT_FALSE(GrixWaitEvent(h, 1, 3, 10));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_WAIT_EVENT, 3);
    EXPECT_FALSE(GrixWaitEvent(h, 1, EVENT_FRAME_END, -1));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_WAIT_EVENT, 4);
    EXPECT_FALSE(GrixGetFrameNo(h, 1, &frameNo, nullptr, &bufferNo));
    EXPECT_LAST_ERROR(1, GRIX_ERR_NO_FRAME, GRIX_OP_GET_FRAME_NO, 0);
    EXPECT_FALSE(GrixSetEvent(h, 1, 1, 1));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INVALID_ARGUMENT, GRIX_OP_SET_EVENT, 3);
}

// Faults named in the settings file make chosen calls fail, counted per operation from the load.
TEST_F(Buffers, NamedCallsFail) {
    struct FailCase {
        const char* what;
        const char* faults;
        int32_t failingRegistration;  // 0: none
        int32_t failingReflect;       // 0: none, -1: every call
        uint32_t code;
    };
    // A name alone fails each call of that operation, while @5 fails just the fifth. Rules are
    // separated by commas, and FailCode replaces the usual code: in the third case registration 12
    // and the second GrixReflectParam fail with 0x77.
    const FailCase cases[] = {
        {"every ReflectParam", "Fail = GrixReflectParam", 0, -1, GRIX_ERR_INJECTED_FAULT},
        {"fifth registration", "Fail = GrixSetBufferAddress@5", 5, 0, GRIX_ERR_INJECTED_FAULT},
        {"own code", "Fail = GrixSetBufferAddress@12, GrixReflectParam@2\nFailCode = 0x77", 12, 2, 0x77},
    };
    for (const FailCase& c : cases) {
        std::string path = WriteRootFile("IniFile/fail.ini",
                                         std::string("[Camera]\nWidth = 16\nHeight = 4\n[Faults]\n") + c.faults + "\n");
        // Loading starts the counts again, so the numbers in a rule hold for each case no matter
        // how many calls the case before it made.
        ASSERT_TRUE(GrixSelectFile(h, 1, path.c_str(), 0)) << c.what << ": " << DescribeError(LastError());
        ASSERT_TRUE(GrixSetInfo(h, 1, INFO_BUFFER_COUNT, -1, 12));
        // RegisterAll would stop at the refused call. This loop goes on, to show that the
        // registrations after it succeed again.
        for (int32_t k = 0; k < 12; ++k) {
            bool ok = GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, -(k + 1), buffers[static_cast<size_t>(k)].data());
            EXPECT_EQ(ok, k + 1 != c.failingRegistration) << c.what << ", registration " << k + 1;
            if (!ok) {
                EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SET_BUFFER_ADDRESS, static_cast<uint32_t>(k + 1));
            }
        }
        // Three calls are made so that a rule for the second is seen to spare both the one before
        // and the one after it.
        for (int32_t call = 1; call <= 3; ++call) {
            bool ok = GrixReflectParam(h, 1);
            bool fails = c.failingReflect == -1 || call == c.failingReflect;
            EXPECT_EQ(ok, !fails) << c.what << ", ReflectParam call " << call;
            if (!ok) {
                EXPECT_LAST_ERROR(1, c.code, GRIX_OP_REFLECT_PARAM, static_cast<uint32_t>(call));
            }
        }
    }
}

TEST_F(Buffers, ReleasingCallsStillReleaseWhenMadeToFail) {
    // The 12 registrations use up the first 12 calls of that operation, so the rule for the
    // thirteenth hits the release.
    std::string path = WriteRootFile("IniFile/fail.ini", "[Faults]\nFail = GrixSetBufferAddress@13, GrixClose\n");
    ASSERT_TRUE(GrixSelectFile(h, 1, path.c_str(), 0));
    ASSERT_TRUE(GrixSetInfo(h, 1, INFO_BUFFER_COUNT, -1, 12));
    ASSERT_TRUE(RegisterAll(12));
    EXPECT_FALSE(GrixSetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 0, nullptr));
    void* address = nullptr;
    EXPECT_FALSE(GrixGetBufferAddress(h, 1, INFO_BUFFER_ADDRESS, 0, &address)) << "the buffers were let go";

    EXPECT_FALSE(GrixClose(h, 1));
    EXPECT_LAST_ERROR(1, GRIX_ERR_INJECTED_FAULT, GRIX_OP_CLOSE, 1);
    // Had the failing close kept the channel, this open would be refused as busy. The new handle
    // goes into h so that TearDown closes the channel that is open now.
    DeviceHandle again = GrixOpen("VirtualGrabber", 0, 1);
    EXPECT_NE(again, INVALID_DEVICE_HANDLE) << "the channel was closed";
    h = again;
}

// Every call on a channel is counted for its own operation and fails when a rule names that count,
// whatever its arguments would have made of it.
TEST_F(Buffers, EveryChannelOperationFailsAtItsNamedCall) {
    // Static, because the lambda that uses it must not capture anything: only then does it convert
    // to the plain function pointer in the table.
    static unsigned char buffer[64];
    struct OperationCase {
        const char* name;
        uint32_t operation;
        int32_t (*call)(DeviceHandle handle);
    };
    // Several of these calls would fail anyway. The null path, for one, is refused, and being
    // refused it leaves the loaded rules and their counts in place, so the second GrixSelectFile
    // still counts as the second.
    const OperationCase cases[] = {
        {"GrixSelectFile", GRIX_OP_SELECT_FILE,
         [](DeviceHandle handle) { return GrixSelectFile(handle, 1, nullptr, 0); }},
        {"GrixSetInfo", GRIX_OP_SET_INFO,
         [](DeviceHandle handle) { return GrixSetInfo(handle, 1, INFO_BUFFER_COUNT, -1, 12); }},
        {"GrixGetInfo", GRIX_OP_GET_INFO,
         [](DeviceHandle handle) {
             int32_t value = 0;
             return GrixGetInfo(handle, 1, INFO_WIDTH, -1, &value);
         }},
        {"GrixSetBufferAddress", GRIX_OP_SET_BUFFER_ADDRESS,
         [](DeviceHandle handle) { return GrixSetBufferAddress(handle, 1, INFO_BUFFER_ADDRESS, -1, buffer); }},
        {"GrixReflectParam", GRIX_OP_REFLECT_PARAM, [](DeviceHandle handle) { return GrixReflectParam(handle, 1); }},
        {"GrixSetEvent", GRIX_OP_SET_EVENT,
         [](DeviceHandle handle) { return GrixSetEvent(handle, 1, EVENT_FRAME_END, 1); }},
        {"GrixGrabStart", GRIX_OP_GRAB_START, [](DeviceHandle handle) { return GrixGrabStart(handle, 1, 0); }},
        {"GrixWaitEvent", GRIX_OP_WAIT_EVENT,
         [](DeviceHandle handle) { return GrixWaitEvent(handle, 1, EVENT_FRAME_END, 0); }},
        {"GrixGetFrameNo", GRIX_OP_GET_FRAME_NO,
         [](DeviceHandle handle) {
             int32_t frameNo = 0;
             int32_t bufferNo = 0;
             return GrixGetFrameNo(handle, 1, &frameNo, nullptr, &bufferNo);
         }},
        {"GrixGetBufferAddress", GRIX_OP_GET_BUFFER_ADDRESS,
         [](DeviceHandle handle) {
             void* address = nullptr;
             return GrixGetBufferAddress(handle, 1, INFO_BUFFER_ADDRESS, 0, &address);
         }},
        {"GrixGrabAbort", GRIX_OP_GRAB_ABORT, [](DeviceHandle handle) { return GrixGrabAbort(handle, 1); }},
        {"GrixGrabStop", GRIX_OP_GRAB_STOP, [](DeviceHandle handle) { return GrixGrabStop(handle, 1); }},
    };
    for (const OperationCase& c : cases) {
        std::string path =
            WriteRootFile("IniFile/fail.ini",
                          std::string("[Camera]\nWidth = 16\nHeight = 4\n[Faults]\n") + "Fail = " + c.name + "@2\n");
        // The load also drops whatever the case before had set up. GrixGrabStart thus meets
        // settings not yet applied, and its first call is refused instead of starting a grab.
        ASSERT_TRUE(GrixSelectFile(h, 1, path.c_str(), 0)) << c.name;
        GrixGetLastErrorCode(nullptr, 0);  // a record that no injected failure leaves
        // The result is dropped on purpose, as the first call may succeed or fail for reasons of
        // its own. What matters is that the record does not show the injected fault.
        c.call(h);
        EXPECT_NE(LastError().dwCommonErrorCode, GRIX_ERR_INJECTED_FAULT) << c.name << ", first call";
        // The second call must fail with the injected code even where its arguments alone would
        // have failed it with another, which shows that the rule is tested first. The record
        // carries the count, 2.
        EXPECT_FALSE(c.call(h)) << c.name;
        EXPECT_LAST_ERROR(1, GRIX_ERR_INJECTED_FAULT, c.operation, 2) << c.name;
    }
}

}  // namespace
