// Old files that saves replaced are removed in the background: with those removals held back,
// later saves of the same and other names still put the right image under each name, every old
// file waits under a hidden name of its own, and all of them are gone by the end of the process.
#include "GrixIPL2.h"
#include "ReplacedFileRemoval.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"

namespace {

class RemovalFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder();
        ASSERT_FALSE(folder.empty()) << "cannot create a scratch folder: " << strerror(errno);
    }
    void TearDown() override {
        HoldReplacedFileRemovals(false);
        FinishReplacedFileRemovals();
        RemoveTree(folder);
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    bool Save(const std::string& name, const TestImage& image) const {
        return GrixIPL2SaveImagefileA(Path(name).c_str(), image.pixels.data(), image.width, image.height,
                                      image.writerArg) != 0;
    }
    // Sorted contents of the hidden files: the old files waiting to be removed.
    std::vector<std::string> HiddenContents() const {
        std::vector<std::string> contents;
        for (const std::string& name : ListFolder(folder))
            if (name[0] == '.') contents.push_back(ReadWholeFile(Path(name)));
        std::sort(contents.begin(), contents.end());
        return contents;
    }

    std::string folder;
};

TEST_F(RemovalFolder, SavesWhileEarlierRemovalsArePendingKeepEveryFile) {
    WriteWholeFile(Path("same.bmp"), "the first old file");
    WriteWholeFile(Path("other.bmp"), "another old file");
    const TestImage first = MakeTestImage(8, 5, 3);
    const TestImage second = MakeTestImage(24, 7, 2);
    const TestImage third = MakeTestImage(12, 3, 3);
    HoldReplacedFileRemovals(true);

    ASSERT_TRUE(Save("same.bmp", first)) << strerror(errno);
    ASSERT_TRUE(Save("same.bmp", second)) << "over the name whose old file waits: " << strerror(errno);
    ASSERT_TRUE(Save("other.bmp", third)) << strerror(errno);
    ASSERT_TRUE(Save("new.bmp", first)) << strerror(errno);

    EXPECT_EQ(CompareDecoded(second, DecodeWithStb(Path("same.bmp"), 3)), "");
    EXPECT_EQ(CompareDecoded(third, DecodeWithStb(Path("other.bmp"), 3)), "");
    EXPECT_EQ(CompareDecoded(first, DecodeWithStb(Path("new.bmp"), 3)), "");
    // Each swapped-out file waits whole: both old files and the first image, which the second replaced.
    std::vector<std::string> expected = {"the first old file", "another old file", ReadWholeFile(Path("new.bmp"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(HiddenContents(), expected);

    HoldReplacedFileRemovals(false);
    FinishReplacedFileRemovals();
    EXPECT_EQ(ListFolder(folder), (std::vector<std::string>{"new.bmp", "other.bmp", "same.bmp"}));
}

// Runs body in a child that then ends by exit(0) within ten seconds; returns its wait status.
template <typename Body>
int RunChildThatExits(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        body();
        exit(0);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return status;
}

// Puts the whole process on the processor the caller runs on and every thread but the caller in the
// lowest scheduling class: those threads then run only while the caller waits, so whatever they have
// left when the caller exits is done only if the exit waits for it.
bool LeaveOtherThreadsOnlyTheCallersWaits() {
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool done = true;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t thread = static_cast<pid_t>(atoi(entry->d_name));
        if (thread <= 0) continue;
        done = sched_setaffinity(thread, sizeof one, &one) == 0 && done;
        const sched_param lowest = {};
        if (thread != gettid()) done = sched_setscheduler(thread, SCHED_IDLE, &lowest) == 0 && done;
    }
    closedir(tasks);
    return done;
}

// The process saves over files and exits at once: its exit must wait for the removals.
TEST_F(RemovalFolder, RemovalsStillPendingAreDoneWhenTheProcessExits) {
    const TestImage image = MakeTestImage(8, 64, 48);
    const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
    for (const std::string& name : names) WriteWholeFile(Path(name), "old " + name);

    const int status = RunChildThatExits([&] {
        HoldReplacedFileRemovals(true);
        for (const std::string& name : names)
            for (int save = 0; save < 2; ++save)
                if (!Save(name, image)) _exit(2);
        if (!LeaveOtherThreadsOnlyTheCallersWaits()) _exit(3);
    });

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(ListFolder(folder), names) << "no hidden old file may be left";
}

// A child forked while removals wait must neither do the parent's removals nor wait for a thread
// it does not have when it exits.
TEST_F(RemovalFolder, ForkedChildLeavesTheParentsRemovalsToTheParent) {
    const TestImage image = MakeTestImage(8, 4, 4);
    // A first replace starts the removal thread and lets it finish one removal, so the fork below
    // comes while that thread waits for work and never while it is still starting: a fork in the
    // middle of a thread's start can leave the address sanitizer's allocator locked in the child, whose
    // leak check at exit then waits for ever.
    WriteWholeFile(Path("image.bmp"), "older");
    ASSERT_TRUE(Save("image.bmp", image)) << strerror(errno);
    FinishReplacedFileRemovals();
    WriteWholeFile(Path("image.bmp"), "old");
    HoldReplacedFileRemovals(true);
    ASSERT_TRUE(Save("image.bmp", image)) << strerror(errno);
    ASSERT_EQ(HiddenContents(), std::vector<std::string>{"old"});

    const int status = RunChildThatExits([] {});

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child should exit at once (wait status " << status << ")";
    EXPECT_EQ(HiddenContents(), std::vector<std::string>{"old"}) << "the parent's removal is still the parent's";
    HoldReplacedFileRemovals(false);
    FinishReplacedFileRemovals();
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"image.bmp"});
}

}  // namespace
