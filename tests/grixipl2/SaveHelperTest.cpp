// Large images whose rows are converted or padded go out in pieces that the caller and the
// writer's helper thread each build and write at their places in the file. The file must be the
// same byte for byte whoever builds which piece: the helper and the caller together, the caller
// alone with the helper held back or refused on a single processor, and a forked child, which
// has no helper of its parent's.
#include "GrixIPL2.h"
#include "SaveHelper.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

struct LargeCase {
    int32_t writerArg;
    int32_t width;
    int32_t height;
    const char* shape;
};

// Pieces are 256 KiB of the file on page boundaries: every image has many of them, rows and
// (for RGB) pixels cut at their edges, the header inside the first, and a short last one.
constexpr LargeCase kLargeCases[] = {
    {16, 2049, 2100, "16-bit odd width"},
    {GRIXIPL2_WRITER_ARG_RGB8, 1001, 1400, "RGB, red and blue swapped, padded"},
    {8, 1001, 4400, "8-bit padded rows"},
    {24, 2047, 700, "BGR padded rows"},
};

std::string Describe(const LargeCase& large) {
    return "writerArg " + std::to_string(large.writerArg) + ", " + std::to_string(large.width) + " x " +
           std::to_string(large.height) + " (" + large.shape + ")";
}

// "" when equal, else where they part.
std::string Difference(const std::string& expected, const std::string& got) {
    if (expected == got) return "";
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(got.size()) +
           ", first difference at byte " + std::to_string(at);
}

class HelperFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder();
        ASSERT_FALSE(folder.empty()) << "cannot create a scratch folder: " << strerror(errno);
    }
    void TearDown() override {
        HoldSaveHelper(false);
        RemoveTree(folder);
    }
    // The file's bytes, or "" when the save failed.
    std::string SaveAndRead(const TestImage& image, const std::string& name) const {
        const std::string path = folder + "/" + name;
        if (GrixIPL2SaveImagefileA(path.c_str(), image.pixels.data(), image.width, image.height, image.writerArg) == 0)
            return "";
        return ReadWholeFile(path);
    }
    std::string folder;
};

TEST_F(HelperFolder, LargeImagesAreTheSameWhoeverBuildsTheirRows) {
    for (const LargeCase& large : kLargeCases) {
        const std::string label = Describe(large);
        const TestImage image = MakeTestImage(large.writerArg, large.width, large.height);

        const std::string shared = SaveAndRead(image, "shared.bmp");
        ASSERT_FALSE(shared.empty()) << label << ": " << strerror(errno);
        EXPECT_EQ(CompareDecoded(image, DecodeWithStb(folder + "/shared.bmp", 3)), "") << label;

        HoldSaveHelper(true);
        EXPECT_EQ(Difference(shared, SaveAndRead(image, "caller.bmp")), "") << label << ": helper held back";
        HoldSaveHelper(false);

        cpu_set_t allowed;
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const std::string alone = SaveAndRead(image, "alone.bmp");
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        EXPECT_EQ(Difference(shared, alone), "") << label << ": a single processor";

        // The parent's helper has taken part in saves by now; the child starts its own. (The
        // thread sanitizer cannot follow a thread started after a fork of a threaded process.)
        if (kThreadSanitizer) continue;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string path = folder + "/child.bmp";
            _exit(GrixIPL2SaveImagefileA(path.c_str(), image.pixels.data(), image.width, image.height,
                                         image.writerArg) != 0
                      ? 0
                      : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": the child's save, status " << status;
        EXPECT_EQ(Difference(shared, ReadWholeFile(folder + "/child.bmp")), "") << label << ": a forked child";
    }
}

}  // namespace
