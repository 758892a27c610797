// State of one open board channel and the functions the library's files share.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "GrixLib2.h"
#include "VirtualBoard.h"

#define GRIXVB_OP_COUNT 0x11

struct BufferSlot {
    void* address;  // null: not registered
    bool holdsFrame;
    bool reported;  // GrixGetFrameNo has reported the frame it holds
};

struct Channel {
    // Fixed from GrixOpen to GrixClose.
    DeviceHandle handle;
    char boardName[GRIX_BOARD_NAME_BYTES];
    int32_t boardId;
    int32_t channel;

    // Guarded by the registry's mutex.
    int32_t users;
    bool removed;

    // Serialises starting and stopping the grab and closing; held while the grab thread is joined.
    // Taken before mutex, never by the grab thread.
    std::mutex controlMutex;

    std::mutex mutex;                   // guards everything below
    std::condition_variable frameCv;    // frame ends, event and grab changes, close
    std::condition_variable controlCv;  // wakes the grab thread to stop
    bool closed;

    bool settingsLoaded;
    bool settingsApplied;
    GrixVbSettings settings;
    int32_t callCounts[GRIXVB_OP_COUNT];  // per operation, since the settings were loaded

    int32_t bufferCount;  // 0: not set
    BufferSlot slots[GRIXVB_MAX_BUFFER_COUNT];

    bool eventEnabled;
    uint64_t frameEndCount;   // frame ends over the channel's life
    uint64_t waitedEndCount;  // frame ends already consumed by a wait

    bool grabbing;  // from GrixGrabStart until the grab thread has been joined
    bool stopRequested;
    bool abortRequested;
    pthread_t thread;
    GrixVbPainter* painter;

    bool hasNewest;
    int32_t newestFrameNo;
    int32_t newestSlot;
    GrixVbCounters counters;  // since the grab started
};

// Error record shared by all threads of the process.
void RecordError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode);

// Boards.ini under GRIXLIB2_ROOT, or the default board. On failure the table holds no board.
bool LoadBoardTable(GRIXBOARDTABLE* table, uint32_t* errorCode, uint32_t* extendCode);

const char* FailableOperationName(int32_t operation);

// Both expect controlMutex held and mutex not held. StartGrab expects the checks done.
bool StartGrab(Channel* channel);
void StopGrab(Channel* channel, bool abort);
