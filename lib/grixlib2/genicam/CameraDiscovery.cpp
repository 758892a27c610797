// Cameras found on the network and on USB3 Vision, listed after the entries of Boards.ini.
#include <cstring>

#include "CameraDevice.h"
#include "CameraNames.h"

// An entry made by address is compared with the found camera's address, any other with its device
// ID. Entries of other kinds are passed over, and a null address matches nothing.
static bool IsConfigured(const BoardList* list, const char* deviceId, const char* address) {
    for (int32_t i = 0; i < list->count; ++i) {
        const ListedBoard& board = list->boards[i];
        if (board.kind != kKindGenicam) continue;
        const char* known = board.byAddress ? address : deviceId;
        if (known && std::strcmp(board.address, known) == 0) return true;
    }
    return false;
}

void DiscoverCameras(BoardList* list) {
    QuietAravisLog();
    // Held to the end, because the indexes below refer to Aravis's process-wide device list.
    std::lock_guard<std::mutex> lock(AravisMutex());
    SelectNetworkInterfaces();
    arv_update_device_list();
    unsigned int found = arv_get_n_devices();
    for (unsigned int i = 0; i < found && list->count < GRIX_MAX_BOARDS; ++i) {
        const char* deviceId = arv_get_device_id(i);
        if (!deviceId || deviceId[0] == '\0' || std::strlen(deviceId) >= kListedAddressBytes) continue;
        // The list already holds the cameras added by earlier rounds, so a device ID reported
        // twice is listed once.
        if (IsConfigured(list, deviceId, arv_get_device_address(i))) continue;
        ListedBoard board;
        std::memset(&board, 0, sizeof board);
        board.kind = kKindGenicam;
        std::strcpy(board.address, deviceId);
        NameFoundCamera(arv_get_device_model(i), arv_get_device_serial_nbr(i), list, board.entry.szBoardName);
        // The board ID equals the entry's index, so it is taken before the count goes up.
        board.entry.nBoardId = list->count;
        board.entry.nChannelCount = 1;
        list->boards[list->count++] = board;
    }
}
