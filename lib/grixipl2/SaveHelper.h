// A thread of the writer's own that can take part in one save at a time: while the caller writes
// the pieces of a converted image, the helper converts the next ones. The caller never depends on
// it: it converts every piece the helper has not taken, so a save goes on at its own pace when
// the helper is busy with another save, slow to wake, or cannot be started at all.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One step of a short busy wait for the other thread of a save.
inline void SpinPause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// A save that will offer a job once its file is open: the helper wakes meanwhile, so that it is
// ready when the offer comes. Does nothing before the helper's first job.
void WakeSaveHelper();

// Hands job to the helper, which calls run(job) once on its own thread. False when the helper
// is taking part in another save, cannot be started, or is of no use on this machine (a single
// processor); run is then never called.
bool OfferToSaveHelper(void (*run)(void* job), void* job);

// After an offer of job that was taken: returns once run(job) is no longer running and will not
// start, so the job can go out of scope.
void WithdrawFromSaveHelper(void* job);

// While held, the helper takes no job that is offered (the offer still succeeds): lets tests see
// saves whose caller builds every piece itself.
void HoldSaveHelper(bool hold);
