#pragma once

// Prints the acquisition library's record of its last failure as a six-line block.
void PrintErrorDetails();
