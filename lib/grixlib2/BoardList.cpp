// The board list: Boards.ini in the folder named by GRIXLIB2_ROOT, or one default board.
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoardKind.h"
#include "IniText.h"

static const char* const BOARDS_FILE_NAME = "Boards.ini";
static const char* const DEFAULT_BOARD_NAME = "VirtualGrabber";
static const int32_t DEFAULT_BOARD_ID = 0;
static const int32_t DEFAULT_CHANNEL_COUNT = 2;

static void FillDefaultBoard(BoardList* list) {
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    ListedBoard& board = list->boards[0];
    board.kind = KIND_VIRTUAL;
    std::strncpy(board.entry.szBoardName, DEFAULT_BOARD_NAME, GRIX_BOARD_NAME_BYTES - 1);
    board.entry.nBoardId = DEFAULT_BOARD_ID;
    board.entry.nChannelCount = DEFAULT_CHANNEL_COUNT;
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
    path += BOARDS_FILE_NAME;

    std::string text;
    if (!ReadWholeFile(path.c_str(), GRIX_MAX_FILE_BYTES, &text, errorCode, extendCode)) {
        if (*errorCode == GRIX_ERR_FILE_NOT_FOUND) {
            *errorCode = GRIX_ERR_NONE;
            *extendCode = 0;
            FillDefaultBoard(list);
            return true;
        }
        std::memset(list, 0, sizeof *list);
        return false;
    }
    GrixParseError error;
    if (!ParseBoardList(text.data(), text.size(), list, &error)) {
        *errorCode = error.code;
        *extendCode = error.line;
        return false;
    }
    // Entries of a kind this build lacks (cameras without Aravis) are not listed.
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        if (KindOpsOf(list->boards[i].kind)) list->boards[kept++] = list->boards[i];
    }
    list->count = kept;
    const KindOps* cameras = KindOpsOf(KIND_GENICAM);
    if (list->discoverCameras && cameras && cameras->discover) cameras->discover(list);
    return true;
}
