#include "app/ProgramFlow.h"

// Command-line arguments have no effect.
int main() { return RunProgram(); }
