#include "console/KeyWaiting.h"

// The key poll reads the console's own input, which has no end while the console is open.
bool KeyInputEnded() { return false; }
