// The BMP writer's Windows file sink: files decoded by stb_image as on Linux, and the safe
// replace (a temporary file in the target's folder moved over the target) leaving nothing
// behind and the old file unchanged on every failure.
#include <errno.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrixIPL2.h"
#include "WriterTestSupport.h"

namespace {

// Each case runs in a scratch folder of its own, made before it and removed after it. The cases
// save through GrixIPL2SaveImagefileA, decode the result with stb_image and compare the folder's
// whole listing, so a leftover temporary file shows up as an extra name.
class WindowsWriterFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder();
        // A fatal failure here makes GoogleTest skip the test body, so no case builds a path such
        // as "\image.bmp" from an empty folder.
        ASSERT_FALSE(folder.empty()) << "cannot create a scratch folder: " << strerror(errno);
    }
    void TearDown() override { RemoveTree(folder); }
    std::string Path(const std::string& name) const { return folder + "\\" + name; }

    std::string folder;
};

struct FormatCase {
    int32_t writerArg;
    int32_t width;
    int32_t height;
};

TEST_F(WindowsWriterFolder, EveryFormatDecodesToTheCallersPixels) {
    // BMP rows are padded to a multiple of four bytes, so the widths vary the padding. At one byte
    // a pixel, 8 pixels need none and 5 need three; at three bytes a pixel, 4 pixels fill 12 bytes
    // and 101 fill 303, one short of 304.
    const FormatCase cases[] = {{8, 8, 5},  {8, 5, 3},  {8, 1001, 1200}, {12, 7, 4},
                                {16, 8, 3}, {24, 4, 3}, {24, 101, 1000}, {32, 3, 2}};
    for (const FormatCase& format : cases) {
        const std::string label = "writerArg " + std::to_string(format.writerArg) + ", " +
                                  std::to_string(format.width) + " x " + std::to_string(format.height);
        const TestImage image = MakeTestImage(format.writerArg, format.width, format.height);
        // The name is the same on each pass, so from the second format on the save also replaces
        // the previous image.
        const std::string path = Path("image.bmp");
        ASSERT_NE(
            GrixIPL2SaveImagefileA(path.c_str(), image.pixels.data(), format.width, format.height, format.writerArg), 0)
            << label << ": " << strerror(errno);
        EXPECT_EQ(CompareDecoded(image, DecodeWithStb(path, format.writerArg == 32 ? 4 : 3)), "") << label;
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"image.bmp"}) << label << ": only the image is left";
    }
}

TEST_F(WindowsWriterFolder, ReplacingAFileLeavesOnlyTheNewOne) {
    const std::string path = Path("overlap_001.bmp");
    // This text is no BMP, so the decode below can match only if the save really replaced it.
    WriteWholeFile(path, "old content");
    const TestImage image = MakeTestImage(24, 5, 3);
    ASSERT_NE(GrixIPL2SaveImagefileA(path.c_str(), image.pixels.data(), 5, 3, 24), 0) << strerror(errno);
    EXPECT_EQ(CompareDecoded(image, DecodeWithStb(path, 3)), "");
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"overlap_001.bmp"});
}

// Each failure leaves the folder as it was: no temporary file, an existing file unchanged.
TEST_F(WindowsWriterFolder, FailedSavesChangeNothing) {
    // The same pixels, size and format go into each save below, so the cases differ only in their
    // path.
    const TestImage image = MakeTestImage(8, 4, 2);
    WriteWholeFile(Path("readonly.bmp"), "kept");
    ASSERT_TRUE(SetFileAttributesA(Path("readonly.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteWholeFile(Path("held.bmp"), "held");
    // Another program holds the file open without letting it be deleted or renamed over.
    HANDLE held = CreateFileA(Path("held.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CreateDirectoryA(Path("sub").c_str(), nullptr);

    struct FailureCase {
        const char* what;
        std::string path;
        int expectedErrno;
    };
    const FailureCase cases[] = {
        {"read-only file", Path("readonly.bmp"), EACCES},
        {"file held open by another program", Path("held.bmp"), EACCES},
        {"folder", Path("sub"), EISDIR},
        {"name ending in a backslash", Path("sub") + "\\", EISDIR},
        {"missing folder", Path("missing\\a.bmp"), ENOENT},
        {"path longer than Windows takes", Path(std::string(300, 'n') + ".bmp"), ENAMETOOLONG},
    };
    for (const FailureCase& c : cases) {
        // Cleared so that a value left by the previous case, such as EACCES, cannot pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(GrixIPL2SaveImagefileA(c.path.c_str(), image.pixels.data(), 4, 2, 8), 0) << c.what;
        EXPECT_EQ(errno, c.expectedErrno) << c.what << ": " << strerror(errno);
        // The names are expected in alphabetical order, not in the order of creation.
        EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"held.bmp", "readonly.bmp", "sub"})) << c.what;
    }
    // The loop uses only EXPECT checks, so a failed case still gets here. The handle shares
    // reading only and would block deleting the file in TearDown.
    CloseHandle(held);
    EXPECT_EQ(ReadWholeFile(Path("readonly.bmp")), "kept");
    EXPECT_EQ(ReadWholeFile(Path("held.bmp")), "held");
    EXPECT_TRUE(ListFolder(Path("sub")).empty());
    // Windows refuses to delete a read-only file, so the attribute is dropped before TearDown.
    SetFileAttributesA(Path("readonly.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsWriterFolder, NameWithoutFolderIsWrittenInTheCurrentFolder) {
    char saved[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const TestImage image = MakeTestImage(8, 3, 3);
    const int32_t written = GrixIPL2SaveImagefileA("plain.bmp", image.pixels.data(), 3, 3, 8);
    // The current folder belongs to the whole process and cannot be removed while in use. It is
    // restored before the ASSERT below, which would return early and skip it.
    SetCurrentDirectoryA(saved);
    ASSERT_NE(written, 0) << strerror(errno);
    EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path("plain.bmp"), 3)), "");
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"plain.bmp"});
}

}  // namespace
