#include "app/ProgramFlow.h"

#include "acquisition/AcquisitionSetup.h"
#include "acquisition/FrameLoop.h"
#include "console/BoardSelection.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "console/IniFileSelection.h"

// The stages up to the frame loop; whichever way they end, the teardown follows.
static void RunStages(RunState& state) {
    // Only the table's board count decides what follows, not the call's result.
    (void)GrixGetBoardInfoEx(&state.boardTable);
    if (ListedBoardCount(state.boardTable) == 0) {
        ConsolePrintf("Found no boards.\n");
        return;
    }
    if (!SelectBoardAndChannel(state)) return;
    if (!SelectIniFile(state)) return;
    if (!SetUpAcquisition(state)) return;
    RunFrameLoop(state);
}

int RunProgram() {
    RunState state;
    InitRunState(state);
    RunStages(state);
    TearDownAcquisition(state);

    ConsolePrintf("Press the enter-key to exit this program.\n");
    RewindConsoleInput();
    WaitForEnter();
    return 0;
}
