#pragma once

// Prints the acquisition library's record of its last failure as a six-line block.
void PrintErrorDetails();

// Prints the one-line message of a failed acquisition-library call and the error details after it.
// Returns false, so that the failing step can return its result.
bool ReportLibraryFailure(const char* message);
