// Windows wakes timed waits on its timer tick, 15.6 ms unless a program asks for a finer one:
// at 30 frames per second frames would come late by half a period, at higher rates in bursts.
// While a board grabs, the tick is 1 ms.
#include <windows.h>
#include <timeapi.h>

#include "GrabClock.h"

void BeginGrabClock() { timeBeginPeriod(1); }
void EndGrabClock() { timeEndPeriod(1); }
