// The timer precision that the grab thread's schedule and the frame end waits need while a
// board grabs: one millisecond or better.
#pragma once

void BeginGrabClock();
void EndGrabClock();
