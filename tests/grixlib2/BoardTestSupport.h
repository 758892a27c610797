// Shared pieces of the virtual board's tests: a private GRIXLIB2_ROOT folder per test,
// the error record, and a channel brought to the point where it can grab.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VirtualBoard.h"

// Each test gets an empty GRIXLIB2_ROOT folder of its own; the variable's old value
// comes back afterwards.
class BoardRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes text below the root and returns the file's full path.
    std::string WriteRootFile(const std::string& relativePath, const std::string& text);

    std::filesystem::path root;

private:
    bool hadRoot = false;
    std::string oldRoot;
};

// What the library writes to standard error while run runs, with its log turned on (GRIXLIB2_LOG=1)
// or with neither of the log's variables set.
std::string LibraryLogOf(bool logOn, const std::function<void()>& run);

GRIXERRORINFO LastError();
std::string DescribeError(const GRIXERRORINFO& error);

std::string DescribeError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode);

// Expects the error record to hold exactly these values; a macro, so that a failure names the caller's line.
#define EXPECT_LAST_ERROR(channel, commonCode, operation, extendCode) \
    EXPECT_EQ(DescribeError(LastError()), DescribeError((channel), (commonCode), (operation), (extendCode)))

struct ReadyChannel {
    DeviceHandle handle = INVALID_DEVICE_HANDLE;
    int32_t channel = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelBits = 0;
    size_t frameBytes = 0;
    std::vector<std::vector<unsigned char>> buffers;
};

// Opens channel 1 of the default board, loads the settings file, registers bufferCount
// zeroed buffers, applies the settings and enables the frame end event. Stops at the
// first failing call and returns false.
bool PrepareChannel(const std::string& settingsPath, int32_t bufferCount, ReadyChannel* ready);

// The program's teardown order: abort, stop, disable the event, unregister, free, close.
void TearDownChannel(ReadyChannel* ready);

// The scene line stamped into the first bytes of a line (fewer than four for short lines).
uint32_t LineStamp(const unsigned char* line, size_t lineBytes);
