// The virtual board as a board kind: its device state, shared by its own files.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "BoardKind.h"
#include "VirtualBoard.h"

struct VirtualDevice {
    VirtualSettings settings;  // changed only while not grabbing

    std::mutex mutex;                   // guards the grab thread's flags; held while it reports a frame
    std::condition_variable controlCv;  // wakes the grab thread to stop
    bool grabbing;                      // from StartVirtualGrab until the thread has been joined
    bool stopRequested;
    bool abortRequested;
    pthread_t thread;
    FramePainter* painter;
    Channel* sink;
    int32_t bufferCount;
    void* buffers[GRIX_MAX_BUFFER_COUNT];  // the registered buffers, copied at start
};

extern const KindOps kVirtualKindOps;

bool StartVirtualGrab(VirtualDevice* device, const GrabTarget* target);
void StopVirtualGrab(VirtualDevice* device, bool abort);
