// The program from entry to exit against the recording double.
#include <gtest/gtest.h>

#include "StageHarness.h"
#include "app/ProgramFlow.h"

namespace {

constexpr const char* kTeardownCalls[] = {"GrixGrabAbort", "GrixGrabStop", "GrixSetEvent", "GrixSetBufferAddress",
                                          "GrixClose"};

// The calls after the board enumeration are exactly the teardown's five, with this handle and channel.
void ExpectOnlyTeardown(DeviceHandle h, int32_t ch) {
    std::vector<std::string> expected = {"GrixGetBoardInfoEx"};
    expected.insert(expected.end(), std::begin(kTeardownCalls), std::end(kTeardownCalls));
    ASSERT_EQ(CallNames(), expected);
    for (size_t i = 1; i < Fake().calls.size(); ++i) {
        const GrixCall& call = Fake().calls[i];
        EXPECT_EQ(call.h, h) << call.op;
        EXPECT_EQ(call.ch, ch) << call.op;
    }
    const GrixCall& setEvent = Fake().calls[3];
    EXPECT_EQ(setEvent.a, EVENT_FRAME_END);
    EXPECT_EQ(setEvent.b, 0);
    const GrixCall& unregister = Fake().calls[4];
    EXPECT_EQ(unregister.a, INFO_BUFFER_ADDRESS);
    EXPECT_EQ(unregister.b, 0);
    EXPECT_EQ(unregister.address, nullptr);
}

class ProgramFlowTest : public ::testing::Test {
protected:
    StageHarness console;
    void TearDown() override { console.Stop(); }
};

TEST_F(ProgramFlowTest, BoardCountsThatListNoBoardGoStraightToTheTeardown) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        console.Start("\n");
        Fake().boardTable.nBoardCount = count;
        EXPECT_EQ(RunProgram(), 0);
        EXPECT_EQ(console.Output(), "Found no boards.\nPress the enter-key to exit this program.\n")
            << "board count " << count;
        ExpectOnlyTeardown(INVALID_DEVICE_HANDLE, 0);
        console.Stop();
    }
    console.Start("");
}

TEST_F(ProgramFlowTest, EndOfInputDuringThePromptsEndsInTheTeardown) {
    const struct {
        const char* input;
        int32_t channel;
        const char* tail;
    } cases[] = {
        {"", 0, "> Reached the end of the input.\n"},
        {"0\n", 0, "> Input the channel number. (1 ~ 2)\n> Reached the end of the input.\n"},
        // A rejected reply stays in the run state, which the teardown passes on.
        {"0\n5\n", 5, "> Input the channel number. (1 ~ 2)\n> > Reached the end of the input.\n"},
    };
    for (const auto& c : cases) {
        console.Start(c.input);
        EXPECT_EQ(RunProgram(), 0);
        const std::string expected = std::string("--- Detected Boards ---\n0. FakeBoard (ID: 7)\n") +
                                     "-----------------------\nInput the board number.\n" + c.tail +
                                     "Press the enter-key to exit this program.\n";
        EXPECT_EQ(console.Output(), expected) << "input '" << c.input << "'";
        ExpectOnlyTeardown(INVALID_DEVICE_HANDLE, c.channel);
        console.Stop();
    }
    console.Start("");
}

TEST_F(ProgramFlowTest, FailedSettingsChoiceTearsDownWithTheChosenChannel) {
    unsetenv("GRIXLIB2_ROOT");
    console.Start("0 2\n\n");
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_NE(console.Output().find("> Could not get the ini file directory.\nFailed to get an ini file path.\n"
                                    "Press the enter-key to exit this program.\n"),
              std::string::npos)
        << console.Output();
    ExpectOnlyTeardown(INVALID_DEVICE_HANDLE, 2);
}

}  // namespace
