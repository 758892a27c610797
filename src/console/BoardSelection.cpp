#include "console/BoardSelection.h"

#include <string.h>

#include <string>

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

int32_t ListedBoardCount(const GRIXBOARDTABLE& table) {
    if (table.nBoardCount < 0) return 0;
    if (table.nBoardCount > GRIX_MAX_BOARDS) return GRIX_MAX_BOARDS;
    return table.nBoardCount;
}

// Repeats the prompt until accept() takes the value; false at the end of input.
template <typename Accept>
static bool PromptUntil(int32_t* target, Accept accept) {
    do {
        if (PromptInteger(target) == PromptResult::EndOfInput) {
            ConsolePrintf("Reached the end of the input.\n");
            return false;
        }
    } while (!accept(*target));
    return true;
}

bool SelectBoardAndChannel(RunState& state) {
    const GRIXBOARDTABLE& table = state.boardTable;
    const int32_t boardCount = ListedBoardCount(table);

    ConsolePrintf("--- Detected Boards ---\n");
    for (int32_t i = 0; i < boardCount; ++i) {
        // The name field may lack its terminator; print no more than the field holds. A camera's
        // name comes from the network, so it is shown escaped like any name.
        const char* name = table.board[i].szBoardName;
        const std::string shown = EscapedForConsole(std::string(name, strnlen(name, GRIX_BOARD_NAME_BYTES)));
        ConsolePrintf("%d. %s (ID: %d)\n", i, shown.c_str(), table.board[i].nBoardId);
    }
    ConsolePrintf("-----------------------\n");
    ConsolePrintf("Input the board number.\n");
    // A board without channels could never be given a channel, so it is no answer.
    if (!PromptUntil(&state.boardIndex, [&](int32_t board) {
            return board >= 0 && board < boardCount && table.board[board].nChannelCount >= 1;
        })) {
        return false;
    }

    const int32_t channelCount = table.board[state.boardIndex].nChannelCount;
    ConsolePrintf("Input the channel number. (1 ~ %d)\n", channelCount);
    return PromptUntil(&state.channel, [&](int32_t channel) { return channel >= 1 && channel <= channelCount; });
}
