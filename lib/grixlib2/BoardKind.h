// What the acquisition interface asks of a board kind: one table of operations that each
// kind fills, and the calls through which a kind's frame source reports frames. The
// interface itself (GrixLib2.cpp and the files beside it) keeps the handles, the channel
// state, the argument checks, the waits and the error record, the same for every kind.
#pragma once

#include <stdint.h>

#include "GrixLib2Ext.h"
#include "Operation.h"

// The kinds of entries that Boards.ini can list, in the order they are listed.
enum BoardKindIndex { kKindVirtual, kKindGenicam, kKindCount };

constexpr size_t kListedAddressBytes = 128;

struct ListedBoard {
    GRIXBOARDENTRY entry;
    BoardKindIndex kind;
    // What the kind connects to: a camera's address or device id; empty for a virtual board.
    char address[kListedAddressBytes];
    bool byAddress;  // address is an IPv4 address rather than a device id
};

struct BoardList {
    int32_t count;
    ListedBoard boards[GRIX_MAX_BOARDS];
    bool discoverCameras;  // [Discovery] GenICam=1: cameras found on the network follow the listed ones
};

struct KindFault {
    uint32_t code;    // GRIX_ERR_...
    uint32_t extend;  // its detail
};

struct KindGeometry {
    int32_t width;
    int32_t height;
    int32_t pixelBits;
    int32_t writerArg;
    // Nonzero when the frames cannot be handed to the program (an unsupported pixel
    // format): every read of the geometry fails with this code and extend.
    uint32_t refusedCode;
    uint32_t refusedExtend;
};

// What a settings file that a kind has taken leaves for the interface to keep.
struct KindSettings {
    KindGeometry geometry;
    int32_t failRuleCount;
    KindFailRule failRules[kKindMaxFailRules];
    uint32_t failCode;
    // The first GrixGetFrameNo that reports frame stallFrameNo or a later one returns only once
    // stallFrames more frames have been written, as if the caller were held up (0: never).
    int32_t stallFrameNo;
    int32_t stallFrames;
};

struct Channel;  // the interface's state of one open channel; a kind reports frames to it

struct GrabTarget {
    Channel* sink;
    void* const* buffers;  // the registered frame buffers in slot order
    int32_t bufferCount;
};

constexpr int32_t kKindMaxReportBacklog = 4;

// A kind's device is opaque to the interface. Calls that change a device come one at a
// time (the interface serialises them per channel); close comes last, once no call runs.
struct KindOps {
    const char* name;
    // Appends entries found beyond Boards.ini (discovery) to the list; null when the kind has none.
    void (*discover)(BoardList* list);
    bool (*open)(const ListedBoard* board, int32_t channel, void** device, KindFault* fault);
    // Loads a settings file; on failure the device keeps what it had.
    bool (*loadSettings)(void* device, const char* path, KindSettings* settings, KindFault* fault);
    // Starts frames into the target's buffers; they arrive through FrameArrived.
    bool (*startGrab)(void* device, const GrabTarget* target, KindFault* fault);
    // Returns once no frame can land any more; harmless when nothing grabs.
    void (*stopGrab)(void* device, bool abort);
    void (*close)(void* device);
    // 0: GrixGetFrameNo reports the newest frame. n > 0: frames that arrive in a burst (closer
    // together than the program's turn) are reported one by one in order, as long as at most n
    // wait behind the one not yet reported; the kind keeps those frames' buffers unchanged.
    int32_t reportBacklog;
};

// The table of kinds, indexed by BoardKindIndex; null where this build has no such kind.
const KindOps* KindOpsOf(BoardKindIndex kind);

// Frames from a kind's source. Either may be called from any thread the kind runs, with the
// kind's own locks held; neither calls back into the kind.
void FrameArrived(Channel* sink, int32_t slot, int32_t frameNo);
// A frame that arrived incomplete in slot: counted, never reported.
void FrameIncomplete(Channel* sink, int32_t slot);
// The source is gone (a camera that no longer answers): waits fail at once from now on, once the
// frames that came before are taken, until the next grab starts.
void FrameSourceLost(Channel* sink);

// Error record shared by all threads of the process.
void RecordError(int32_t channel, uint32_t commonCode, uint32_t operation, uint32_t extendCode);

// The entries of Boards.ini text, in file order (BoardsFile.cpp). On failure the list is empty.
bool ParseBoardList(const char* text, size_t textBytes, BoardList* list, GrixParseError* error);

// Boards.ini under GRIXLIB2_ROOT (with each kind's discovery when the file asks for it), or
// the default board. On failure the list holds no board.
bool LoadBoardList(BoardList* list, uint32_t* errorCode, uint32_t* extendCode);
