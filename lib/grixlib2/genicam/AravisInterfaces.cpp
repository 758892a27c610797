// Which of Aravis's interfaces are asked: only those a camera can be on, so that opening the
// in-process fake sends nothing to the network and opening by address asks no other interface.
#include <cstring>

#include "CameraDevice.h"

// Aravis's in-process fake camera, for tests and demonstrations without a network.
static constexpr const char* kFakeDevice = "Fake";
static constexpr const char* kFakeDeviceId = "Fake_1";

std::mutex& AravisMutex() {
    static std::mutex* mutex = new std::mutex();  // never destroyed: stream threads may outlive exit
    return *mutex;
}

static bool IsFakeDevice(const char* id) {
    return std::strcmp(id, kFakeDevice) == 0 || std::strncmp(id, "Fake_", 5) == 0;
}

const char* SelectInterfacesFor(const ListedBoard* board) {
    if (board->byAddress) {
        arv_enable_interface("GigEVision");
        arv_disable_interface("USB3Vision");
        arv_disable_interface("Fake");
        return board->address;
    }
    if (IsFakeDevice(board->address)) {
        arv_disable_interface("GigEVision");
        arv_disable_interface("USB3Vision");
        arv_enable_interface("Fake");
        return std::strcmp(board->address, kFakeDevice) == 0 ? kFakeDeviceId : board->address;
    }
    SelectNetworkInterfaces();
    return board->address;
}

void SelectNetworkInterfaces() {
    arv_enable_interface("GigEVision");
    arv_enable_interface("USB3Vision");
    arv_disable_interface("Fake");
}
