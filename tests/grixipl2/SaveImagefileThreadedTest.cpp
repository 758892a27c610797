// Saves from several threads at once: each file complete, a shared name holding one whole image.
#include "GrixIPL2.h"

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"

namespace {

TEST(WriterThreads, ConcurrentSavesEachWriteWholeFiles) {
    const std::string folder = MakeScratchFolder();
    ASSERT_FALSE(folder.empty());
    const int threadCount = 6;
    const int savesPerThread = 8;
    // Large enough that the deeper formats are converted by a second thread while written.
    const int32_t width = 1201;
    const int32_t height = 900;
    // Each thread's image has its own format, so a mix-up of two threads' bytes cannot decode cleanly.
    const int32_t writerArgs[threadCount] = {8, 12, 24, 32, GRIXIPL2_WRITER_ARG_RGB8, 16};
    std::vector<TestImage> images;
    for (int thread = 0; thread < threadCount; ++thread)
        images.push_back(MakeTestImage(writerArgs[thread], width, height + thread));

    std::atomic<int> failedSaves{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            const TestImage& image = images[static_cast<size_t>(thread)];
            for (int save = 0; save < savesPerThread; ++save) {
                const std::string own = folder + "/thread" + std::to_string(thread) + ".bmp";
                const std::string shared = folder + "/shared.bmp";
                for (const std::string& name : {own, shared})
                    if (GrixIPL2SaveImagefileA(name.c_str(), image.pixels.data(), image.width, image.height,
                                               image.writerArg) == 0)
                        failedSaves.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failedSaves.load(), 0);
    std::vector<std::string> expectedNames = {"shared.bmp"};
    for (int thread = 0; thread < threadCount; ++thread) {
        const std::string name = "thread" + std::to_string(thread) + ".bmp";
        expectedNames.push_back(name);
        const TestImage& image = images[static_cast<size_t>(thread)];
        EXPECT_EQ(CompareDecoded(image, DecodeWithStb(folder + "/" + name, image.writerArg == 32 ? 4 : 3)), "") << name;
    }
    EXPECT_EQ(ListFolderOnceOldFilesAreRemoved(folder), expectedNames) << "no temporary file may be left";

    // The shared name holds exactly one thread's image; its height tells which.
    const DecodedImage shared = DecodeWithStb(folder + "/shared.bmp", 4);
    const int writer = shared.height - height;
    ASSERT_TRUE(shared.error.empty() && writer >= 0 && writer < threadCount)
        << shared.error << " height " << shared.height;
    const TestImage& winner = images[static_cast<size_t>(writer)];
    EXPECT_EQ(CompareDecoded(winner, winner.writerArg == 32 ? shared : DecodeWithStb(folder + "/shared.bmp", 3)), "");
    RemoveTree(folder);
}

}  // namespace
