// The board list: Boards.ini in the folder named by GRIXLIB2_ROOT, or one default board.
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoardKind.h"
#include "IniText.h"
#include "LibraryLog.h"

// LoadBoardList chooses between the file and a built-in board, then fits the result to what this
// build supports. An unset or empty root and a missing file both give the default board without an
// error, while any other read or parse fault is logged and returned as a code with its detail.
// Unsupported kinds are dropped before discovery appends its cameras to the list.
static constexpr char kBoardsFileName[] = "Boards.ini";
static constexpr char kDefaultBoardName[] = "VirtualGrabber";
static constexpr int32_t kDefaultBoardId = 0;
static constexpr int32_t kDefaultChannelCount = 2;

static void FillDefaultBoard(BoardList* list) {
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    ListedBoard& board = list->boards[0];
    board.kind = kKindVirtual;
    std::strncpy(board.entry.szBoardName, kDefaultBoardName, GRIX_BOARD_NAME_BYTES - 1);
    board.entry.nBoardId = kDefaultBoardId;
    board.entry.nChannelCount = kDefaultChannelCount;
}

bool LoadBoardList(BoardList* list, uint32_t* errorCode, uint32_t* extendCode) {
    *errorCode = GRIX_ERR_NONE;
    *extendCode = 0;
    const char* root = std::getenv("GRIXLIB2_ROOT");
    if (!root || root[0] == '\0') {
        FillDefaultBoard(list);
        return true;
    }
    std::string path = root;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += kBoardsFileName;

    std::string text;
    if (!ReadWholeFile(path.c_str(), GRIX_MAX_FILE_BYTES, &text, errorCode, extendCode)) {
        if (*errorCode == GRIX_ERR_FILE_NOT_FOUND) {
            *errorCode = GRIX_ERR_NONE;
            *extendCode = 0;
            FillDefaultBoard(list);
            return true;
        }
        std::memset(list, 0, sizeof *list);
        LogFileFault(path.c_str(), "", 0, *errorCode, *extendCode);
        return false;
    }
    GrixParseError error;
    if (!ParseBoardList(text.data(), text.size(), list, &error)) {
        *errorCode = error.code;
        *extendCode = error.line;
        // The list needs no clearing here, unlike after a failed read: ParseBoardList empties it
        // first and fills it only on success.
        LogFileFault(path.c_str(), text.data(), text.size(), error.code, error.line);
        return false;
    }
    // Entries of a kind this build lacks (cameras without Aravis) are not listed.
    int32_t kept = 0;
    // Compacts in place, as kept never passes i. With virtual, camera, virtual and no camera
    // support, entry 2 moves to slot 1 and the count becomes 2.
    for (int32_t i = 0; i < list->count; ++i) {
        if (KindOpsOf(list->boards[i].kind)) list->boards[kept++] = list->boards[i];
    }
    list->count = kept;
    const KindOps* cameras = KindOpsOf(kKindGenicam);
    if (list->discoverCameras && cameras && cameras->discover) cameras->discover(list);
    return true;
}
