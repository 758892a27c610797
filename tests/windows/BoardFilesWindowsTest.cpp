// The virtual board's ini files on Windows: folders, devices and missing files are refused
// with the same codes as on POSIX systems, and a settings file loads by a Windows path.
#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "BoardTestSupport.h"

namespace {

using BoardFiles = BoardRootTest;

TEST_F(BoardFiles, SettingsFileThatIsNotAFileOnADiskIsRefused) {
    const std::string good = WriteRootFile("IniFile\\good.ini", "[Camera]\nWidth = 800\n");
    const std::string folder = (root / "IniFile").string();
    const std::string missing = (root / "IniFile" / "missing.ini").string();
    const std::string missingFolder = (root / "nowhere" / "a.ini").string();
    DeviceHandle h = GrixOpen("VirtualGrabber", 0, 1);
    ASSERT_NE(h, INVALID_DEVICE_HANDLE);
    ASSERT_TRUE(GrixSelectFile(h, 1, good.c_str(), 0)) << DescribeError(LastError());

    struct LoadCase {
        const char* what;
        std::string path;
        uint32_t code;
        uint32_t extend;
    };
    const LoadCase cases[] = {
        {"folder", folder, GRIX_ERR_FILE_UNREADABLE, EISDIR},
        {"folder with a trailing backslash", folder + "\\", GRIX_ERR_FILE_UNREADABLE, EISDIR},
        {"null device", "NUL", GRIX_ERR_FILE_UNREADABLE, EINVAL},
        {"missing file", missing, GRIX_ERR_FILE_NOT_FOUND, ENOENT},
        {"missing folder", missingFolder, GRIX_ERR_FILE_NOT_FOUND, ENOENT},
    };
    for (const LoadCase& c : cases) {
        EXPECT_FALSE(GrixSelectFile(h, 1, c.path.c_str(), 0)) << c.what;
        EXPECT_LAST_ERROR(1, c.code, GRIX_OP_SELECT_FILE, c.extend);
        int32_t width = 0;
        EXPECT_TRUE(GrixGetInfo(h, 1, INFO_WIDTH, 0, &width));
        EXPECT_EQ(width, 800) << c.what << ": a failed load keeps the settings loaded before";
    }
    GrixClose(h, 1);
}

TEST_F(BoardFiles, BoardsFileThatIsAFolderListsNoBoard) {
    ASSERT_TRUE(std::filesystem::create_directory(root / "Boards.ini"));
    GRIXBOARDTABLE table{};
    EXPECT_FALSE(GrixGetBoardInfoEx(&table));
    EXPECT_EQ(table.nBoardCount, 0);
    EXPECT_LAST_ERROR(0, GRIX_ERR_FILE_UNREADABLE, GRIX_OP_GET_BOARD_INFO_EX, EISDIR);
}

}  // namespace
