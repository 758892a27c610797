/*
 * Builds a display name from a camera's model and serial, cleans both of control characters, fits
 * them into a fixed field and then numbers the result until no listed board has the same name.
 */
#include "CameraNames.h"

#include <cstdio>
#include <cstring>
#include <string>

static constexpr size_t kNameChars = GRIX_BOARD_NAME_BYTES - 1;

static std::string Printable(const char* text) {
    std::string printable = text ? text : "";
    for (char& c : printable) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    return printable;
}

static bool IsNameListed(const BoardList* list, const std::string& name) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (name == list->boards[i].entry.szBoardName) return true;
    }
    return false;
}

void NameFoundCamera(const char* model, const char* serial, const BoardList* list, char name[GRIX_BOARD_NAME_BYTES]) {
    const std::string modelText = Printable(model);
    const std::string serialText = Printable(serial);
    std::string base;
    if (serialText.size() >= kNameChars) {
        base = serialText.substr(serialText.size() - kNameChars);
    } else if (serialText.empty()) {
        base = modelText.substr(0, kNameChars);
    } else if (modelText.empty() || serialText.size() + 1 >= kNameChars) {
        base = serialText;
    } else {
        // Were kNameChars 15, model "LongModelName" and serial "12345" would give 9 model
        // characters: "LongModel-12345".
        base = modelText.substr(0, kNameChars - serialText.size() - 1) + "-" + serialText;
    }
    std::string unique = base;
    for (int n = 2; IsNameListed(list, unique) && n <= GRIX_MAX_BOARDS + 1; ++n) {
        char suffixText[16];
        std::snprintf(suffixText, sizeof suffixText, "~%d", n);  // std::to_string would be exported
        const std::string suffix = suffixText;
        // Cut from base each time, not from the previous try, so "~3" replaces "~2" instead of
        // following it.
        unique = base.substr(0, kNameChars - suffix.size()) + suffix;
    }
    // Zeroing the whole field first leaves the name terminated even at full length.
    std::memset(name, 0, GRIX_BOARD_NAME_BYTES);
    std::memcpy(name, unique.data(), unique.size() < kNameChars ? unique.size() : kNameChars);
}
