/*
 * Gives each board test its own library root and restores the environment afterwards, turns error
 * records into comparable text, and takes a channel from opening to ready for grabbing and back.
 * The environment variables belong to the whole process, so tests using these helpers must not run
 * in parallel threads. ReadyChannel owns the frame buffers, whose addresses the library holds
 * between PrepareChannel and TearDownChannel.
 */
#include "BoardTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

void BoardRootTest::SetUp() {
    const char* old = std::getenv("GRIXLIB2_ROOT");
    hadRoot = old != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (old) oldRoot = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "grixlib2-test-XXXXXX").string();
    // A failure leaves SetUp with root still empty, and TearDown then removes nothing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot create a temporary folder";
    root = pattern;
    std::filesystem::create_directories(root / "IniFile");
    setenv("GRIXLIB2_ROOT", root.c_str(), 1);
}

void BoardRootTest::TearDown() {
    if (hadRoot) {
        setenv("GRIXLIB2_ROOT", oldRoot.c_str(), 1);
    } else {
        unsetenv("GRIXLIB2_ROOT");
    }
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
}

std::string BoardRootTest::WriteRootFile(const std::string& relativePath, const std::string& text) {
    std::filesystem::path path = root / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream closes on return, so the caller finds the text already on disk.
    return path.string();
}

GRIXERRORINFO LastError() {
    GRIXERRORINFO error{};
    GrixGetLastErrorCode(&error, 0);
    return error;
}

// Comparing text instead of fields lets one failed check show the whole record with the error's
// name.
std::string DescribeError(const GRIXERRORINFO& error) {
    char text[160];
    std::snprintf(text, sizeof text, "channel %d, common 0x%04X (%s), board 0x%04X, extend 0x%04X", error.nChannel,
                  error.dwCommonErrorCode, GrixErrorName(error.dwCommonErrorCode), error.dwBoardErrorCode,
                  error.dwExtendErrorCode);
    return text;
}

std::string DescribeError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode) {
    return DescribeError(GRIXERRORINFO{channel, commonCode, operation, extendCode});
}

bool PrepareChannel(const std::string& settingsPath, int32_t bufferCount, ReadyChannel* ready) {
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, ready->channel);
    // Stored before any check, so the caller can still close the channel after a later step fails.
    ready->handle = h;
    int32_t ch = ready->channel;
    if (h == INVALID_DEVICE_HANDLE || !GrixSelectFile(h, ch, settingsPath.c_str(), 0) ||
        !GrixSetInfo(h, ch, INFO_BUFFER_COUNT, -1, bufferCount) || !GrixGetInfo(h, ch, INFO_WIDTH, 0, &ready->width) ||
        !GrixGetInfo(h, ch, INFO_HEIGHT, 0, &ready->height) ||
        !GrixGetInfo(h, ch, INFO_PIXEL_BITS, 0, &ready->pixelBits)) {
        return false;
    }
    // The size depends on the settings file loaded above, so buffers can be made only now.
    ready->frameBytes = VirtualFrameBytes(ready->width, ready->height, ready->pixelBits);
    ready->buffers.assign(static_cast<size_t>(bufferCount), std::vector<unsigned char>(ready->frameBytes, 0));
    for (int32_t k = 0; k < bufferCount; ++k) {
        // Buffer k is registered under -(k + 1): the first as -1, the second as -2. The vectors
        // must not be resized while registered.
        if (!GrixSetBufferAddress(h, ch, INFO_BUFFER_ADDRESS, -(k + 1),
                                  ready->buffers[static_cast<size_t>(k)].data())) {
            return false;
        }
    }
    return GrixReflectParam(h, ch) && GrixSetEvent(h, ch, EVENT_FRAME_END, 1);
}

void TearDownChannel(ReadyChannel* ready) {
    GrixGrabAbort(ready->handle, ready->channel);
    GrixGrabStop(ready->handle, ready->channel);
    GrixSetEvent(ready->handle, ready->channel, EVENT_FRAME_END, 0);
    // Must come before the clear below, which frees the memory the library was given.
    GrixSetBufferAddress(ready->handle, ready->channel, INFO_BUFFER_ADDRESS, 0, nullptr);
    ready->buffers.clear();
    GrixClose(ready->handle, ready->channel);
    ready->handle = INVALID_DEVICE_HANDLE;
}

// Reads the lowest byte first: 2C 01 00 00 gives 300, while a one-byte line holding 2C gives 44.
uint32_t LineStamp(const unsigned char* line, size_t lineBytes) {
    uint32_t stamp = 0;
    for (size_t i = 0; i < lineBytes && i < 4; ++i) stamp |= static_cast<uint32_t>(line[i]) << (8 * i);
    return stamp;
}

std::string LibraryLogOf(bool logOn, const std::function<void()>& run) {
    // This variable turns on the log too, so it would spoil a run meant to be silent.
    unsetenv("GRIXLIB2_CAMERA_LOG");
    if (logOn) {
        setenv("GRIXLIB2_LOG", "1", 1);
    } else {
        unsetenv("GRIXLIB2_LOG");
    }
    testing::internal::CaptureStderr();
    run();
    std::string log = testing::internal::GetCapturedStderr();
    unsetenv("GRIXLIB2_LOG");
    return log;
}
