#include "console/KeyWaiting.h"

// No end of the key input is seen on Windows: the loop waits for a key, a time-out or a failure.
bool KeyInputEnded() { return false; }
