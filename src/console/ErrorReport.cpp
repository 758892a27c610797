/*
 * Prints the message of a failed library call and then the library's own error record, all through
 * ConsolePrintf.
 */
#include "console/ErrorReport.h"

#include "GrixLib2.h"
#include "console/ConsoleOutput.h"

void PrintErrorDetails() {
    // Zeroed first, so that fields the library leaves alone print as zero.
    GRIXERRORINFO info = {};
    (void)GrixGetLastErrorCode(&info, 0);
    ConsolePrintf("--- Error Details ---\n");
    ConsolePrintf("Channel: %d\n", info.nChannel);
    ConsolePrintf("GRIXERRORINFO.dwCommonErrorCode: 0x%04X\n", info.dwCommonErrorCode);
    ConsolePrintf("GRIXERRORINFO.dwBoardErrorCode : 0x%04X\n", info.dwBoardErrorCode);
    ConsolePrintf("GRIXERRORINFO.dwExtendErrorCode: 0x%04X\n", info.dwExtendErrorCode);
    ConsolePrintf("---------------------\n");
}

bool ReportLibraryFailure(const char* message) {
    // Passed as an argument, not as the format, so a percent sign in the message prints as it is.
    ConsolePrintf("%s", message);
    PrintErrorDetails();
    return false;
}
