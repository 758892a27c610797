#pragma once

// The program from entry to exit; returns the exit status, always 0.
int RunProgram();
