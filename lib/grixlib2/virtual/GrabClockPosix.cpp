// POSIX systems wake timed waits on the monotonic clock to within microseconds; nothing to set.
#include "GrabClock.h"

void BeginGrabClock() {}
void EndGrabClock() {}
