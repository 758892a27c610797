// The BMP writer as the program calls it: files decoded by independent decoders, refused
// requests, failed saves, and how an existing file is replaced.
#include "GrixIPL2.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallFilter.h"
#include "WriterTestSupport.h"

namespace {

// Gives a test a scratch folder of its own, so a listing of that folder can be compared with an
// exact set of names: a leftover temporary file shows up as an extra entry.
class WriterFolder : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test saves into a folder
    // that was not made.
    void SetUp() override {
        folder = MakeScratchFolder();
        ASSERT_FALSE(folder.empty()) << "cannot create a scratch folder: " << strerror(errno);
    }
    void TearDown() override { RemoveTree(folder); }
    std::string Path(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};

// Reads a little-endian value, as BMP headers store them: the bytes 36 04 00 00 give 0x436, which
// is 1078. A file too short to hold the four bytes gives 0, so the comparison fails instead of
// reading past the end.
uint32_t ReadU32(const std::string& bytes, size_t offset) {
    if (bytes.size() < offset + 4) return 0;
    const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 does not fit an int.
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Works out the file size independently of the writer. An 8-bit image of 5 x 3 has rows of 8 bytes
// and takes 1078 + 24 = 1102 bytes; a 24-bit one has rows of 16 and takes 54 + 48 = 102.
uint64_t ExpectedFileBytes(int32_t writerArg, int32_t width, int32_t height) {
    // The 10, 12 and 16-bit images are expected at one byte per pixel in the file, like 8-bit
    // ones; 32 keeps four bytes and the remaining formats take three.
    const uint64_t fileBytesPerPixel = writerArg <= 16 ? 1 : writerArg == 32 ? 4 : 3;
    // BMP rows are padded to a multiple of four bytes: 171 BGR pixels are 513 bytes and become
    // 516. The width is widened first so that the products here and below are computed in 64 bits.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * fileBytesPerPixel + 3) / 4 * 4;
    // 14 bytes of file header and 40 of image header, then for one-byte pixels a palette of 256
    // entries of four bytes.
    return (writerArg <= 16 ? 14 + 40 + 1024 : 14 + 40) + rowBytes * static_cast<uint64_t>(height);
}

// The shape is text for failure messages; it has no influence on the image or on the save.
struct FormatCase {
    int32_t writerArg;
    int32_t width;
    int32_t height;
    const char* shape;
};

std::string Describe(const FormatCase& format) {
    char text[160];
    snprintf(text, sizeof text, "writerArg %d, %d x %d (%s)", format.writerArg, format.width, format.height,
             format.shape);
    return text;
}

// Built from the numbers alone, such as w8_5x3.bmp, so that the free text of the shape stays out
// of the path.
std::string FileNameFor(const FormatCase& format) {
    char text[64];
    snprintf(text, sizeof text, "w%d_%dx%d.bmp", format.writerArg, format.width, format.height);
    return text;
}

// The widths cover rows with and without padding: 5 one-byte pixels need three bytes more, 101 BGR
// pixels (303 bytes) need one, 171 (513 bytes) need three, and 32-bit rows need none.
constexpr FormatCase kFormatCases[] = {
    {8, 8, 5, "rows already 4-byte aligned"},
    {8, 1, 1, "one pixel, three bytes of padding"},
    {8, 5, 3, "short padded rows"},
    {8, 1001, 1200, "long padded rows, more rows than one gather holds"},
    {10, 5, 3, "10-bit, padded"},
    {12, 7, 4, "12-bit, padded"},
    {12, 300001, 2, "12-bit rows longer than one conversion piece"},
    {16, 8, 3, "16-bit"},
    {16, 1001, 1200, "16-bit odd width, converted by a second thread while written, last piece short"},
    {24, 4, 3, "BGR rows already aligned"},
    {24, 5, 3, "BGR short padded rows"},
    {24, 101, 1000, "BGR padded rows across several staged pieces"},
    {24, 171, 700, "BGR long padded rows"},
    {GRIXIPL2_WRITER_ARG_RGB8, 4, 3, "RGB rows aligned, red and blue swapped"},
    {GRIXIPL2_WRITER_ARG_RGB8, 5, 3, "RGB short padded rows"},
    {GRIXIPL2_WRITER_ARG_RGB8, 171, 700, "RGB long padded rows across several staged pieces"},
    {GRIXIPL2_WRITER_ARG_RGB8, 1001, 400, "RGB odd width, converted by a second thread while written"},
    {32, 3, 2, "BGRA"},
    {32, 1, 1, "BGRA one pixel"},
};

// Each case is saved, measured against the computed size and decoded by up to two decoders that
// share no code with the writer, so a mistake in the header or the rows cannot cancel itself out.
TEST_F(WriterFolder, EveryFormatDecodesToTheCallersPixels) {
    bool pilAvailable = true;
    for (const FormatCase& format : kFormatCases) {
        const std::string label = Describe(format);
        const std::string name = FileNameFor(format);
        const TestImage image = MakeTestImage(format.writerArg, format.width, format.height);
        ASSERT_NE(GrixIPL2SaveImagefileA(Path(name).c_str(), image.pixels.data(), format.width, format.height,
                                         format.writerArg),
                  0)
            << label << ": " << strerror(errno);

        const std::string bytes = ReadWholeFile(Path(name));
        const uint64_t expectedBytes = ExpectedFileBytes(format.writerArg, format.width, format.height);
        EXPECT_EQ(bytes.size(), expectedBytes) << label << ": file size";
        // Offset 2 is the size field of the BMP file header, just after the two signature bytes.
        // Checking it apart from the real size catches a header that disagrees with its own file.
        EXPECT_EQ(ReadU32(bytes, 2), expectedBytes) << label << ": file size in the header";

        // Four channels are requested for 32-bit images so that the alpha byte is compared too.
        const int channels = format.writerArg == 32 ? 4 : 3;
        EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path(name), channels)), "") << label << ", stb_image";
        if (pilAvailable) {
            const DecodedImage pil = DecodeWithPil(Path(name));
            // A prefix test: the first answer that starts with "unavailable" turns PIL off for the
            // remaining cases. Another error text still goes to CompareDecoded and is judged
            // there.
            if (pil.error.rfind("unavailable", 0) == 0)
                pilAvailable = false;
            else
                EXPECT_EQ(CompareDecoded(image, pil), "") << label << ", PIL";
        }
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{name}) << label << ": only the image is left";
        // The file must go before the next case, whose listing is expected to hold its own name
        // and nothing else.
        unlink(Path(name).c_str());
    }
    // The skip comes after the loop, so the stb_image checks have run for the whole table. A
    // failure recorded there still makes the test fail, as GoogleTest ranks a failure above a
    // skip.
    if (!pilAvailable) GTEST_SKIP() << "PIL is not installed for /usr/bin/python3; only stb_image decoded the files";
}

TEST_F(WriterFolder, InvalidRequestsFailAndWriteNothing) {
    // Enough for the 4 x 4 requests, which take 16 bytes at 8 bits. The oversized requests claim
    // far more than this, so they have to be refused from their sizes before pixels are read.
    static uint8_t pixels[64] = {};
    const std::string name = Path("refused.bmp");
    struct InvalidCase {
        const char* what;
        const char* fileName;
        const void* pixels;
        int32_t width;
        int32_t height;
        int32_t writerArg;
        int expectedErrno;
    };
    // The EINVAL rows each spoil one part of an otherwise valid 4 x 4, 8-bit request. The
    // EOVERFLOW rows have valid arguments but too large a result: 65536 x 65536 bytes, or 2^30
    // pixels of four bytes, is exactly 2^32, one more than the 32-bit size field of a BMP can
    // hold.
    const InvalidCase cases[] = {
        {"null file name", nullptr, pixels, 4, 4, 8, EINVAL},
        {"empty file name", "", pixels, 4, 4, 8, EINVAL},
        {"null pixels", name.c_str(), nullptr, 4, 4, 8, EINVAL},
        {"zero width", name.c_str(), pixels, 0, 4, 8, EINVAL},
        {"negative width", name.c_str(), pixels, -4, 4, 8, EINVAL},
        {"zero height", name.c_str(), pixels, 4, 0, 8, EINVAL},
        {"negative height", name.c_str(), pixels, 4, -4, 8, EINVAL},
        {"writer argument 0", name.c_str(), pixels, 4, 4, 0, EINVAL},
        {"writer argument 9", name.c_str(), pixels, 4, 4, 9, EINVAL},
        {"writer argument 14", name.c_str(), pixels, 4, 4, 14, EINVAL},
        {"writer argument 15", name.c_str(), pixels, 4, 4, 15, EINVAL},
        {"writer argument -8", name.c_str(), pixels, 4, 4, -8, EINVAL},
        {"writer argument 33", name.c_str(), pixels, 4, 4, 33, EINVAL},
        {"writer argument 0x119", name.c_str(), pixels, 4, 4, 0x119, EINVAL},
        {"4 GiB of 8-bit rows", name.c_str(), pixels, 65536, 65536, 8, EOVERFLOW},
        {"one BGRA row of 4 GiB", name.c_str(), pixels, 1 << 30, 1, 32, EOVERFLOW},
        {"largest sizes", name.c_str(), pixels, INT32_MAX, INT32_MAX, 24, EOVERFLOW},
    };
    for (const InvalidCase& invalid : cases) {
        // Cleared so that an error number left by an earlier call cannot pass for the one this
        // save must set.
        errno = 0;
        EXPECT_EQ(
            GrixIPL2SaveImagefileA(invalid.fileName, invalid.pixels, invalid.width, invalid.height, invalid.writerArg),
            0)
            << invalid.what;
        EXPECT_EQ(errno, invalid.expectedErrno) << invalid.what << ": errno " << strerror(errno);
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{}) << invalid.what;
    }
}

// Deliberately not a BMP: if a save touched the old file, even in part, the comparison with this
// text fails.
const std::string kPreviousContent = "the image saved before";

// The user that permission cases run as when the tests run as root, for whom permission bits do not count.
constexpr uid_t kNobody = 65534;
// These share the child's exit status with errno. The permission cases expect EACCES, which is 13
// on Linux, so neither code can be mistaken for the expected result.
constexpr int kSavedExit = 100;
constexpr int kUnreachableExit = 101;

// Saves in a child process that runs as nobody; returns kSavedExit, kUnreachableExit when nobody cannot
// even search the folder (so a refusal would prove nothing), or the errno of the failed save.
int SaveAsNobody(const std::string& folder, const std::string& fileName, const TestImage& image) {
    // Giving up root cannot be undone once the real, effective and saved ids are all changed, so
    // it happens in a child and the test process keeps its rights.
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: groups go first and the user id last, because a process that is no
        // longer root may not change its groups. Keeping root's groups could grant access that the
        // case expects to be refused.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(kUnreachableExit);
        // access() judges by the real user id, which setresuid has changed along with the
        // effective one. On a folder X_OK means permission to search it.
        if (access(folder.c_str(), X_OK) != 0) _exit(kUnreachableExit);
        errno = 0;
        const int32_t saved =
            GrixIPL2SaveImagefileA(fileName.c_str(), image.pixels.data(), image.width, image.height, image.writerArg);
        // _exit skips the exit handlers and stream buffers that the child inherited from the test
        // process, which would otherwise run or be flushed twice.
        _exit(saved != 0 ? kSavedExit : errno);
    }
    int status = 0;
    // Covers a failed fork, a failed wait and a child killed by a signal; -1 matches no expected
    // errno.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Each case gets a folder with an existing keep.bmp, spoils the target in one way, and expects the
// right errno with the listing and the old content unchanged.
TEST_F(WriterFolder, FailedSaveKeepsTheFolderAsItWas) {
    struct FailureCase {
        const char* what;
        // Called with the case's own folder, in which keep.bmp already exists. It may add entries
        // or change modes, and returns the path to save to.
        std::function<std::string(const std::string& folder)> prepare;  // gives the file name
        int expectedErrno;
        bool permissionsMatter;  // root writes regardless of permission bits
    };
    const FailureCase cases[] = {
        {"folder does not exist", [](const std::string& at) { return at + "/missing/keep.bmp"; }, ENOENT, false},
        {"name is a file's child", [](const std::string& at) { return at + "/keep.bmp/image.bmp"; }, ENOTDIR, false},
        {"target is a folder",
         [](const std::string& at) {
             mkdir((at + "/image.bmp").c_str(), 0755);
             return at + "/image.bmp";
         },
         EISDIR, false},
        {"target is a named pipe",
         [](const std::string& at) {
             mkfifo((at + "/image.bmp").c_str(), 0644);
             return at + "/image.bmp";
         },
         EEXIST, false},
        {"name ends in a slash", [](const std::string& at) { return at + "/"; }, EISDIR, false},
        {"folder not writable",
         [](const std::string& at) {
             // Mode 0555 still lets the folder be searched and listed but lets no entry be
             // created, so a temporary file is refused as well as the image itself.
             chmod(at.c_str(), 0555);
             return at + "/keep.bmp";
         },
         EACCES, true},
        {"existing file read-only",
         [](const std::string& at) {
             // The folder stays writable here, and a rename over the file needs no write
             // permission on the file itself. The expected EACCES therefore shows that the writer
             // respects the old file's own mode.
             chmod((at + "/keep.bmp").c_str(), 0444);
             return at + "/keep.bmp";
         },
         EACCES, true},
    };
    const TestImage image = MakeTestImage(8, 16, 16);
    const bool isRoot = geteuid() == 0;
    // As root the permission cases run as nobody, in folders that nobody owns and can reach.
    if (isRoot) {
        // The case folders lie inside this one, so nobody needs search permission here to reach
        // them.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }
    for (size_t index = 0; index < sizeof cases / sizeof cases[0]; ++index) {
        const FailureCase& failure = cases[index];
        const bool asNobody = failure.permissionsMatter && isRoot;
        const std::string at = Path("case" + std::to_string(index));
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        WriteWholeFile(at + "/keep.bmp", kPreviousContent);
        if (asNobody) {
            // With nobody as owner, the owner bits decide. If root kept the folder, its mode 0755
            // would already refuse nobody, and the read-only file case would pass without testing
            // the file's mode.
            ASSERT_EQ(chown(at.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chown((at + "/keep.bmp").c_str(), kNobody, kNobody), 0);
        }
        const std::string fileName = failure.prepare(at);
        // Taken after prepare, so that a folder or pipe made by the case counts as part of the
        // state to be kept.
        const std::vector<std::string> before = ListFolder(at);

        if (asNobody) {
            const int result = SaveAsNobody(at, fileName, image);
            ASSERT_NE(result, kUnreachableExit) << failure.what << ": nobody cannot reach " << at;
            EXPECT_EQ(result, failure.expectedErrno) << failure.what;
        } else {
            errno = 0;
            EXPECT_EQ(GrixIPL2SaveImagefileA(fileName.c_str(), image.pixels.data(), 16, 16, 8), 0) << failure.what;
            EXPECT_EQ(errno, failure.expectedErrno) << failure.what << ": errno " << strerror(errno);
        }
        EXPECT_EQ(ListFolder(at), before) << failure.what;
        // Checked even where the target was another name: a failed save must not disturb a
        // neighbouring file either.
        EXPECT_EQ(SummarizeFile(at + "/keep.bmp"), kPreviousContent) << failure.what;
        // Makes the folder writable again after the 0555 case; without this a user other than root
        // could not delete its contents in TearDown.
        chmod(at.c_str(), 0755);
    }
}

enum FileSizeSignalSetting { kSignalDefault, kSignalIgnored, kSignalCaught };

// One way the caller may have set up SIGXFSZ, the signal Linux sends when a write would pass the
// file size limit. SaveUnderFileSizeLimit puts it in place in the child before saving.
struct SignalCase {
    const char* what;
    FileSizeSignalSetting setting;
    bool callerBlocks;   // the caller has SIGXFSZ blocked
    bool pendingBefore;  // and one is already pending when it saves
};

// The type C guarantees a handler can write in one step. The handler is installed in children
// alone, so the parent's count stays 0 and each child starts from 0.
volatile sig_atomic_t gFileSizeSignalsCaught = 0;

void CountFileSizeSignal(int) { gFileSizeSignalsCaught = gFileSizeSignalsCaught + 1; }

// Exit codes of a child beside errno: the save succeeded, or the signal state was changed.
constexpr int kChildSaved = 100;
// These codes separate a save that failed correctly from one that failed with EFBIG but disturbed
// the caller's signals. EFBIG is 27 on Linux, clear of all of them.
constexpr int kChildHandlerRan = 101;
constexpr int kChildPendingChanged = 102;
constexpr int kChildMaskChanged = 103;

// Runs the save in a child process whose file size limit cuts the write short. Returns errno of
// the failed save, a kChild... code, or -signal when the child was killed.
int SaveUnderFileSizeLimit(const std::string& fileName, const TestImage& image, rlim_t limitBytes,
                           const SignalCase& signals = {"default action", kSignalDefault, false, false}) {
    // The limit and the signal settings belong to a process, and a lowered hard limit cannot be
    // raised again without privilege, so a child takes them on.
    const pid_t child = fork();
    if (child == 0) {
        // Set in all three cases, since a child inherits its parent's setting and an ignored
        // signal would otherwise stay ignored in the default case.
        if (signals.setting == kSignalIgnored)
            signal(SIGXFSZ, SIG_IGN);
        else if (signals.setting == kSignalCaught)
            signal(SIGXFSZ, CountFileSizeSignal);
        else
            signal(SIGXFSZ, SIG_DFL);
        sigset_t fileSizeSignal;
        sigemptyset(&fileSizeSignal);
        sigaddset(&fileSizeSignal, SIGXFSZ);
        // Blocking has to come before raise: the signal then stays pending, while unblocked it
        // would run the handler or end the child at once.
        if (signals.callerBlocks) sigprocmask(SIG_BLOCK, &fileSizeSignal, nullptr);
        if (signals.pendingBefore) raise(SIGXFSZ);
        sigset_t maskBefore;
        // With a null new set the call changes nothing and just reports the current mask.
        sigprocmask(SIG_SETMASK, nullptr, &maskBefore);
        const rlimit limit = {limitBytes, limitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        errno = 0;
        const int32_t saved =
            GrixIPL2SaveImagefileA(fileName.c_str(), image.pixels.data(), image.width, image.height, image.writerArg);
        // Kept at once, because the signal calls below may change errno.
        const int saveErrno = errno;
        sigset_t maskAfter;
        sigset_t pending;
        sigprocmask(SIG_SETMASK, nullptr, &maskAfter);
        sigpending(&pending);
        // The checks go from the plainest fault to the finest, and the first that applies decides
        // the exit code. The errno is reported only when the save failed and the handler count,
        // pending signal and mask are all as they should be.
        if (saved != 0) _exit(kChildSaved);
        if (gFileSizeSignalsCaught != 0) _exit(kChildHandlerRan);
        // A signal pending beforehand must still be pending, and one raised by the writer's own
        // failed write must not be left behind for the caller.
        if (sigismember(&pending, SIGXFSZ) != (signals.pendingBefore ? 1 : 0)) _exit(kChildPendingChanged);
        if (sigismember(&maskAfter, SIGXFSZ) != sigismember(&maskBefore, SIGXFSZ)) _exit(kChildMaskChanged);
        _exit(saveErrno);
    }
    int status = 0;
    // Lies far below the negated signal numbers, so a failed fork or wait is not read as a child
    // killed by a signal.
    if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST_F(WriterFolder, WriteFailingPartWayLeavesTheExistingFileUnchanged) {
    // Well above the headers and well below the smallest image here, 600 x 500 at 8 bits with
    // 301078 bytes, so the failure falls among the rows.
    const rlim_t limitBytes = 50000;
    const FormatCase cases[] = {
        {8, 600, 500, "rows written in place"},
        {8, 601, 500, "padded rows gathered"},
        {8, 33, 10000, "short rows staged"},
        {12, 640, 480, "12-bit converted"},
        {12, 2048, 1000, "12-bit converted by a second thread while written"},
        {24, 400, 300, "BGR in place"},
        {24, 401, 300, "BGR padded"},
        {GRIXIPL2_WRITER_ARG_RGB8, 400, 300, "RGB swapped"},
        {32, 300, 300, "BGRA"},
    };
    for (const FormatCase& format : cases) {
        const std::string label = Describe(format);
        // Guards the table: an image that fits under the limit would save successfully and test
        // nothing.
        ASSERT_GT(ExpectedFileBytes(format.writerArg, format.width, format.height), limitBytes) << label;
        WriteWholeFile(Path("keep.bmp"), kPreviousContent);
        const TestImage image = MakeTestImage(format.writerArg, format.width, format.height);

        // Runs with the default action, under which an unhandled SIGXFSZ would kill the child and
        // come back as a negative number instead of EFBIG.
        EXPECT_EQ(SaveUnderFileSizeLimit(Path("keep.bmp"), image, limitBytes), EFBIG)
            << label << ": the save should fail with EFBIG (100: reported success, negative: killed by that signal)";
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"keep.bmp"}) << label;
        EXPECT_EQ(SummarizeFile(Path("keep.bmp")), kPreviousContent) << label;
    }
}

// The size limit's signal ends a process by default; the writer fails instead, whatever the
// caller set, and leaves the caller's signal mask and pending signals as they were.
TEST_F(WriterFolder, FileSizeLimitFailsTheSaveWhateverTheSignalSetting) {
    // The last case combines a handler, a block and a pending signal: the writer must neither let
    // the handler run nor use up the signal that was there before the save.
    const SignalCase cases[] = {
        {"default action", kSignalDefault, false, false},
        {"ignored", kSignalIgnored, false, false},
        {"caught by a handler", kSignalCaught, false, false},
        {"blocked by the caller", kSignalDefault, true, false},
        {"blocked by the caller and already pending", kSignalCaught, true, true},
    };
    const TestImage image = MakeTestImage(8, 600, 500);
    for (const SignalCase& signals : cases) {
        EXPECT_EQ(SaveUnderFileSizeLimit(Path("image.bmp"), image, 50000, signals), EFBIG)
            << signals.what << " (100: reported success, 101: the handler ran, 102: pending SIGXFSZ changed, "
            << "103: mask changed, negative: killed by that signal)";
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{}) << signals.what;
    }
}

// The file a killed save was writing, seen through the saving process's descriptors: the first
// one that lies in folder and already holds bytes.
bool SaveIsUnderWay(pid_t saver, const std::string& folder) {
    // Linux lists a process's open descriptors here as links, which makes a file visible even when
    // it has no name in the folder.
    const std::string fdFolder = "/proc/" + std::to_string(saver) + "/fd";
    for (const std::string& fd : ListFolder(fdFolder)) {
        char target[4096] = {};
        // readlink adds no terminating zero. The buffer starts zeroed and one byte is held back,
        // so the target is a proper string even when it is cut short.
        const ssize_t length = readlink((fdFolder + "/" + fd).c_str(), target, sizeof target - 1);
        struct stat info = {};
        // The slash after the folder keeps out a sibling whose name merely begins the same way.
        // stat follows the descriptor's link to the open file itself, so the size is available for
        // an unnamed file too.
        if (length > 0 && std::string(target).rfind(folder + "/", 0) == 0 &&
            stat((fdFolder + "/" + fd).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            return true;
    }
    return false;
}

// Saves over an existing file in a child, kills it once bytes have been written, and expects the
// old file and no other entry.
TEST_F(WriterFolder, SaveKilledPartWayLeavesNothingBehind) {
    // Untouched anonymous pages read as zero without using memory; the file is large enough that
    // writing it takes a while.
    const int32_t width = 16384;
    const int32_t height = 16384;
    // 16384 x 16384 is 268435456 bytes, 256 MiB. The width is converted first so that the product
    // is computed in size_t.
    const size_t pixelBytes = static_cast<size_t>(width) * height;
    struct statvfs space = {};
    if (statvfs(folder.c_str(), &space) != 0 || space.f_bavail * space.f_frsize < pixelBytes + (1ull << 30))
        GTEST_SKIP() << "needs " << (pixelBytes >> 20) << " MiB free in " << folder;
    void* pixels = mmap(nullptr, pixelBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pixels, MAP_FAILED);

    // SIGTERM could be handled by cleaning up, but SIGKILL lets no more code of the child run. A
    // clean folder after it cannot depend on a handler.
    for (const int killSignal : {SIGTERM, SIGKILL}) {
        const std::string label = strsignal(killSignal);
        WriteWholeFile(Path("keep.bmp"), kPreviousContent);
        const pid_t child = fork();
        if (child == 0) {
            // Undoes an ignored SIGTERM inherited from the parent. For SIGKILL the call fails and
            // changes nothing, as that signal always has its default action.
            signal(killSignal, SIG_DFL);
            GrixIPL2SaveImagefileA(Path("keep.bmp").c_str(), pixels, width, height, 8);
            _exit(0);
        }
        ASSERT_GT(child, 0);
        // The loop below polls without sleeping, to have the best chance of hitting the save
        // midway. It ends when the file is seen growing or when the child has already finished.
        bool caught = false;
        int status = 0;
        while (!caught && waitpid(child, &status, WNOHANG) == 0) caught = SaveIsUnderWay(child, folder);
        if (caught) kill(child, killSignal);
        // Collects the killed child. If the loop ended because the child finished, it has been
        // collected already; this call then fails, and the next check reports that the save was
        // too quick.
        waitpid(child, &status, 0);
        ASSERT_TRUE(caught) << label << ": the save finished before it could be killed";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == killSignal) << label;
        EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"keep.bmp"}) << label;
        EXPECT_EQ(SummarizeFile(Path("keep.bmp")), kPreviousContent) << label;
    }
    munmap(pixels, pixelBytes);
}

TEST_F(WriterFolder, ReplacingKeepsThePermissionsOfTheOldFile) {
    WriteWholeFile(Path("image.bmp"), kPreviousContent);
    // A mode that the common umasks do not give a new file (022 gives 0644, 002 gives 0664, 077
    // gives 0600), so it can hardly appear by chance.
    ASSERT_EQ(chmod(Path("image.bmp").c_str(), 0604), 0);
    const TestImage image = MakeTestImage(24, 9, 7);

    ASSERT_NE(GrixIPL2SaveImagefileA(Path("image.bmp").c_str(), image.pixels.data(), 9, 7, 24), 0) << strerror(errno);

    struct stat info = {};
    ASSERT_EQ(stat(Path("image.bmp").c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path("image.bmp"), 3)), "");
    EXPECT_EQ(ListFolderOnceOldFilesAreRemoved(folder), std::vector<std::string>{"image.bmp"});
}

// The old files are removed in the background; a process that ends normally right after saving
// over files leaves none of them behind.
TEST_F(WriterFolder, ProcessExitingRightAfterSavingOverFilesLeavesNoOldFile) {
    std::vector<std::string> names;
    for (int index = 1; index <= 10; ++index) {
        char name[32];
        // The zero padding makes the order of creation the alphabetical order, 001 to 010, which
        // the final comparison with the listing relies on.
        snprintf(name, sizeof name, "overlap_%03d.bmp", index);
        names.push_back(name);
        WriteWholeFile(Path(name), std::string(1 << 20, 'x'));
    }
    const TestImage image = MakeTestImage(8, 1024, 1024);
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& name : names)
            if (GrixIPL2SaveImagefileA(Path(name).c_str(), image.pixels.data(), image.width, image.height, 8) == 0)
                _exit(2);
        // exit, not _exit: a normal ending runs the exit handlers, which is the situation this
        // test is about.
        exit(0);
    }
    int status = 0;
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // Read directly, without the wait that the permissions test uses: once the child has ended, no
    // old file may remain.
    EXPECT_EQ(ListFolder(folder), names);
}

TEST_F(WriterFolder, NewFileGetsThePermissionsTheUmaskAllows) {
    // New files usually start from 0666; without the bits of 027 that leaves 0640.
    const mode_t previousUmask = umask(027);
    const TestImage image = MakeTestImage(8, 4, 4);
    const int32_t saved = GrixIPL2SaveImagefileA(Path("image.bmp").c_str(), image.pixels.data(), 4, 4, 8);
    // Restored before the first ASSERT, which returns from the test on failure and would leave the
    // umask set for later tests.
    umask(previousUmask);
    ASSERT_NE(saved, 0) << strerror(errno);

    struct stat info = {};
    ASSERT_EQ(stat(Path("image.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(WriterFolder, SymbolicLinkIsReplacedNotTheFileItNames) {
    WriteWholeFile(Path("elsewhere.bmp"), kPreviousContent);
    // The relative target is looked up from the link's own folder, so it names the file just
    // written.
    ASSERT_EQ(symlink("elsewhere.bmp", Path("image.bmp").c_str()), 0);
    const TestImage image = MakeTestImage(8, 4, 4);

    ASSERT_NE(GrixIPL2SaveImagefileA(Path("image.bmp").c_str(), image.pixels.data(), 4, 4, 8), 0) << strerror(errno);

    struct stat info = {};
    // lstat looks at the entry itself. stat would follow a link that was still there and report a
    // regular file either way.
    ASSERT_EQ(lstat(Path("image.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(SummarizeFile(Path("elsewhere.bmp")), kPreviousContent);
    EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path("image.bmp"), 3)), "");
}

// Makes the kernel refuse links by descriptor in this process, as one before 6.10 does for a user
// without CAP_DAC_READ_SEARCH.
bool RefuseLinksByDescriptor() {
    // Argument 4, counted from zero, is the flags of linkat. Calls without AT_EMPTY_PATH still go
    // through, which leaves the route through /proc open.
    return RefuseSystemCall(RefusedCall{__NR_linkat, 4, kArgumentHasBits, AT_EMPTY_PATH, ENOENT});
}

// Without links by descriptor an unnamed file is named through /proc: a new name, and a taken one
// through the hidden name and the swap.
TEST_F(WriterFolder, SavesWhereTheKernelRefusesLinksByDescriptor) {
    WriteWholeFile(Path("old.bmp"), kPreviousContent);
    const TestImage image = MakeTestImage(8, 12, 5);
    // The filter is put in place in a child so that the test process's own calls stay unaffected.
    const pid_t child = fork();
    if (child == 0) {
        if (!RefuseLinksByDescriptor()) _exit(3);
        // The first name is free and the second is taken, so one child goes through both ways of
        // naming the finished file.
        for (const char* name : {"new.bmp", "old.bmp"})
            if (GrixIPL2SaveImagefileA(Path(name).c_str(), image.pixels.data(), image.width, image.height, 8) == 0)
                _exit(2);
        // A normal exit again, so that the replaced old.bmp is gone when the folder is listed
        // below.
        exit(0);
    }
    int status = 0;
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    // Exit code 3 means the filter could not be installed, so the saves were never tried and there
    // is nothing to judge.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no system-call filter in this process";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "a save failed";
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"new.bmp", "old.bmp"}));
    for (const char* name : {"new.bmp", "old.bmp"})
        EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path(name), 3)), "") << name;
}

TEST_F(WriterFolder, NameWithoutFolderIsWrittenInTheCurrentFolder) {
    char previousFolder[4096];
    ASSERT_NE(getcwd(previousFolder, sizeof previousFolder), nullptr);
    // The current folder belongs to the whole process, so it is set back before the result of the
    // save is checked; a failing ASSERT in between would leave later tests in the scratch folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const TestImage image = MakeTestImage(8, 4, 4);
    const int32_t saved = GrixIPL2SaveImagefileA("overlap_001.bmp", image.pixels.data(), 4, 4, 8);
    ASSERT_EQ(chdir(previousFolder), 0);

    ASSERT_NE(saved, 0) << strerror(errno);
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"overlap_001.bmp"});
    EXPECT_EQ(CompareDecoded(image, DecodeWithStb(Path("overlap_001.bmp"), 3)), "");
}

// If listing the folder itself holds a descriptor open, that one is part of both counts and
// cancels out in the comparison.
size_t OpenDescriptorCount() { return ListFolder("/proc/self/fd").size(); }

TEST_F(WriterFolder, SavesLeaveNoDescriptorOpen) {
    const TestImage image = MakeTestImage(12, 33, 9);
    const auto save = [&](const std::string& fileName) {
        return GrixIPL2SaveImagefileA(fileName.c_str(), image.pixels.data(), image.width, image.height,
                                      image.writerArg);
    };
    // Whatever the first save opens and keeps for later saves is counted in the starting number
    // and is not taken for a leak.
    ASSERT_NE(save(Path("warm-up.bmp")), 0) << strerror(errno);
    const size_t before = OpenDescriptorCount();

    // From here a new file, a replaced file, a replaced link and two failing saves follow, since
    // the error paths have to close their descriptors as well.
    EXPECT_NE(save(Path("new.bmp")), 0) << "new file: " << strerror(errno);
    EXPECT_NE(save(Path("new.bmp")), 0) << "replacing a file: " << strerror(errno);
    ASSERT_EQ(symlink("new.bmp", Path("link.bmp").c_str()), 0);
    EXPECT_NE(save(Path("link.bmp")), 0) << "replacing a link: " << strerror(errno);
    ASSERT_EQ(mkdir(Path("folder.bmp").c_str(), 0755), 0);
    EXPECT_EQ(save(Path("folder.bmp")), 0) << "target is a folder";
    EXPECT_EQ(save(Path("missing/new.bmp")), 0) << "folder does not exist";
    // The removal of the replaced files holds their folder until it is done.
    ListFolderOnceOldFilesAreRemoved(folder);
    size_t after = OpenDescriptorCount();
    // Background work may close its last descriptor a little later, so the count gets up to 100
    // tries of 10 ms, about a second. A real leak still differs after that.
    for (int attempt = 0; attempt < 100 && after != before; ++attempt) {
        usleep(10000);
        after = OpenDescriptorCount();
    }
    EXPECT_EQ(after, before);
}

// One call writes at most about 2 GiB; the rest must follow, not be lost or reported as failure.
TEST_F(WriterFolder, ImageLargerThanOneWriteIsWrittenWhole) {
    // 65536 x 40000 is 2621440000 bytes: more than one write call takes, 2147479552, yet below the
    // 4 GiB a BMP can describe. The width is a multiple of four, so there is no padding and pixel
    // byte n is expected at file byte 1078 + n.
    const int32_t width = 65536;
    const int32_t height = 40000;
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * height;
    const uint64_t fileBytes = ExpectedFileBytes(8, width, height);
    struct statvfs space = {};
    if (statvfs(folder.c_str(), &space) != 0 || space.f_bavail * space.f_frsize < fileBytes + (1ull << 30))
        GTEST_SKIP() << "needs " << (fileBytes >> 20) << " MiB free in " << folder;

    // Untouched anonymous pages read as zero without using memory; only the marked spots are real.
    auto* pixels =
        static_cast<uint8_t*>(mmap(nullptr, pixelBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pixels, MAP_FAILED);
    const uint64_t headerBytes = 14 + 40 + 1024;
    const uint64_t oneWriteBytes = 0x7ffff000;  // Linux's limit for one write call
    // The first and last 4096 pixel bytes, and a stretch across the limit of one write. The middle
    // one starts at file byte oneWriteBytes - 100, so 100 of its bytes lie before the limit and
    // 3996 after it.
    const uint64_t marks[] = {0, oneWriteBytes - headerBytes - 100, pixelBytes - 4096};
    // The second term gives each mark its own starting value, 0, 254 and 255 in a byte, so data
    // written at the wrong mark does not match.
    for (uint64_t mark : marks)
        for (uint64_t i = 0; i < 4096; ++i) pixels[mark + i] = static_cast<uint8_t>(i * 7 + mark / 4096);

    const int32_t saved = GrixIPL2SaveImagefileA(Path("large.bmp").c_str(), pixels, width, height, 8);
    // Kept here because the calls below may overwrite errno before the message is printed.
    const int savedErrno = errno;
    struct stat info = {};
    const int statResult = stat(Path("large.bmp").c_str(), &info);
    // Results are gathered first and judged after the file is closed, unmapped and deleted: an
    // ASSERT that failed earlier would return and leave gigabytes behind.
    std::vector<std::string> mismatches;
    const int fd = open(Path("large.bmp").c_str(), O_RDONLY);
    for (uint64_t mark : marks) {
        uint8_t got[4096] = {};
        // A file that cannot be opened, a short read and differing bytes all count as a mismatch,
        // so a truncated file cannot pass.
        if (fd < 0 ||
            pread(fd, got, sizeof got, static_cast<off_t>(headerBytes + mark)) != static_cast<ssize_t>(sizeof got) ||
            memcmp(got, pixels + mark, sizeof got) != 0)
            mismatches.push_back("pixel bytes from " + std::to_string(mark));
    }
    if (fd >= 0) close(fd);
    munmap(pixels, pixelBytes);
    unlink(Path("large.bmp").c_str());

    // The save is judged first, with its own errno, since the later checks mean little if it
    // failed.
    ASSERT_NE(saved, 0) << strerror(savedErrno);
    ASSERT_EQ(statResult, 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), fileBytes);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

}  // namespace
