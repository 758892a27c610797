// Memory from the system: zeroed and backed on both the pre-faulting path and its fallback, and
// the room under resource limits. Limits and system-call filters are set in child processes only.
#include <gtest/gtest.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "acquisition/Memory.h"
#include "acquisition/MemoryPosix.h"
#include "SyscallFilter.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Odd sizes, so that the last page is a partial one, below and above one huge page.
constexpr size_t kSizes[] = {1, 3 * 4096 + 5, 2 * kMiB + 4097, 48 * kMiB + 1};

// Empty when the pages are page-aligned, resident, zero and writable to their last byte.
std::string CheckZeroedPages(uint8_t* pages, size_t bytes) {
    const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::string size = std::to_string(bytes) + " bytes: ";
    if (pages == nullptr) return size + "refused";
    if (reinterpret_cast<uintptr_t>(pages) % pageBytes != 0) return size + "not page-aligned";
    std::vector<unsigned char> resident((bytes + pageBytes - 1) / pageBytes);
    if (mincore(pages, bytes, resident.data()) != 0) return size + "mincore: " + strerror(errno);
    for (size_t page = 0; page < resident.size(); ++page) {
        if ((resident[page] & 1) == 0) return size + "page " + std::to_string(page) + " not backed";
    }
    for (size_t i = 0; i < bytes; ++i) {
        if (pages[i] != 0) return size + "byte " + std::to_string(i) + " is " + std::to_string(pages[i]);
    }
    pages[bytes - 1] = 0xFF;
    return "";
}

// Makes the kernel refuse pre-faulting in this process as a kernel before 5.14 does.
bool RefusePrefaulting() {
    return RefuseSystemCall(RefusedCall{__NR_madvise, 2, kArgumentEquals, kPopulateWriteAdvice, EINVAL});
}

int AllocateEverySize() {
    for (size_t bytes : kSizes) {
        uint8_t* pages = static_cast<uint8_t*>(AllocateZeroedPages(bytes));
        const std::string fault = CheckZeroedPages(pages, bytes);
        FreeZeroedPages(pages, bytes);
        if (!fault.empty()) {
            fprintf(stderr, "%s\n", fault.c_str());
            return 1;
        }
    }
    return 0;
}

TEST(MemoryTest, PagesAreZeroAndBackedWhenTheKernelPrefaultsThem) { EXPECT_EQ(AllocateEverySize(), 0); }

int AllocateWithPrefaultingRefused() {
    if (!RefusePrefaulting()) return 2;
    // The filter holds: the call that the allocation makes first is refused.
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (madvise(probe, 4096, kPopulateWriteAdvice) == 0 || errno != EINVAL) return 3;
    return AllocateEverySize();
}

TEST(MemoryTest, PagesAreZeroAndBackedWhenTheKernelRefusesToPrefault) {
    EXPECT_EXIT(_exit(AllocateWithPrefaultingRefused()), ::testing::ExitedWithCode(0), "");
}

uint64_t StatusBytes(const char* key) {
    FILE* file = fopen("/proc/self/status", "r");
    char line[256];
    uint64_t kib = 0;
    while (file != nullptr && fgets(line, sizeof line, file) != nullptr) {
        const size_t length = strlen(key);
        if (strncmp(line, key, length) == 0 && line[length] == ':') kib = strtoull(line + length + 1, nullptr, 10);
    }
    if (file != nullptr) fclose(file);
    return kib * 1024;
}

int HoldUnderLimit(int resource, const char* usedKey) {
    const uint64_t used = StatusBytes(usedKey);
    const struct rlimit bound = {used + 64 * kMiB, RLIM_INFINITY};
    if (used == 0 || setrlimit(resource, &bound) != 0) return 2;
    const uint64_t room = AllocatableBytes();
    if (room > 64 * kMiB || room < 32 * kMiB) {
        fprintf(stderr, "room %llu bytes\n", static_cast<unsigned long long>(room));
        return 3;
    }
    if (DefaultMemoryFunctions().canHold(128 * kMiB)) return 4;
    return AllocateZeroedPages(128 * kMiB) == nullptr ? 0 : 5;
}

// Under a limit 64 MiB above what the process uses, about 64 MiB are left, a run needing more is
// refused before any allocation, and an allocation beyond the limit is refused, not granted.
TEST(MemoryTest, ResourceLimitsBoundWhatTheProcessCanHold) {
    EXPECT_EXIT(_exit(HoldUnderLimit(RLIMIT_DATA, "VmData")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(_exit(HoldUnderLimit(RLIMIT_AS, "VmSize")), ::testing::ExitedWithCode(0), "");
}

// A tree of /proc and cgroup files below a temporary folder.
struct FileTree {
    std::string root;
    FileTree() {
        char name[] = "/tmp/oc-memory-XXXXXX";
        if (mkdtemp(name) != nullptr) root = name;
    }
    ~FileTree() {
        if (!root.empty()) (void)system(("rm -rf '" + root + "'").c_str());
    }
    void Write(const std::string& path, const std::string& text) {
        const std::string full = root + path;
        for (size_t slash = full.find('/', root.size() + 1); slash != std::string::npos;
             slash = full.find('/', slash + 1)) {
            mkdir(full.substr(0, slash).c_str(), 0755);
        }
        FILE* file = fopen(full.c_str(), "w");
        ASSERT_NE(file, nullptr) << full;
        fputs(text.c_str(), file);
        ASSERT_EQ(fclose(file), 0);
    }
};

constexpr char kMemInfo[] = "MemTotal:       8000000 kB\nMemFree:         100000 kB\nMemAvailable:    4000000 kB\n";
constexpr uint64_t kAvailable = 4000000ull * 1024;

constexpr uint64_t kMargin = 16 * kMiB;

// One "key bytes" line of a memory.stat, of so many MiB.
std::string Stat(const char* key, uint64_t mib) { return std::string(key) + " " + std::to_string(mib * kMiB) + "\n"; }

// The room is the least of the available memory and the limit less the usage and a margin of the
// process's group and of every group above it; "max" and groups without limit files set no bound.
// The clean file cache of a group (of its whole subtree in v1), active or inactive, is room: the
// kernel reclaims it. What is dirty or under writeback is not, and without those figures none is.
TEST(MemoryTest, ControlGroupLimitsBoundTheRoom) {
    const std::string v2Mount =
        "24 1 0:22 / /proc rw - proc proc rw\n"
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string v1Mount =
        "30 23 0:26 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
        "31 23 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
        "32 23 0:28 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
    const struct {
        const char* name;
        std::string mountinfo, cgroup;
        std::vector<std::pair<std::string, std::string>> files;
        uint64_t room;
    } cases[] = {
        {"v2, the parent's limit",
         v2Mount,
         "0::/user.slice/app.scope\n",
         {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/app.scope/memory.current", "1000\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "300000000\n"},
          {"/sys/fs/cgroup/user.slice/memory.current", "100000000\n"}},
         200000000 - kMargin},
        {"v2, clean file cache of earlier writes, active and inactive",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", std::to_string(640 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.current", std::to_string(500 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.stat", "anon 20000000\nfile 500000000\ninactive_anon 4096\nactive_anon 8192\n" +
                                                 Stat("inactive_file", 300) + Stat("active_file", 170) +
                                                 Stat("file_dirty", 20) + Stat("file_writeback", 10)}},
         (640 - 500 + 300 + 170 - 20 - 10 - 16) * kMiB},
        {"v2, more dirty than the cache",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", std::to_string(640 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.current", std::to_string(500 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.stat",
           Stat("inactive_file", 30) + Stat("active_file", 20) + Stat("file_dirty", 40) + Stat("file_writeback", 40)}},
         (640 - 500 - 16) * kMiB},
        {"v2, no dirty figures",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", std::to_string(640 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.current", std::to_string(500 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.stat", Stat("inactive_file", 300) + Stat("active_file", 170)}},
         (640 - 500 - 16) * kMiB},
        {"v2, cache read at another moment than the usage",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", std::to_string(100 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.current", std::to_string(50 * kMiB) + "\n"},
          {"/sys/fs/cgroup/job/memory.stat",
           Stat("inactive_file", 40) + Stat("active_file", 20) + Stat("file_dirty", 0) + Stat("file_writeback", 0)}},
         100 * kMiB - kMargin},
        {"v2, usage above the limit",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", "1000\n"}, {"/sys/fs/cgroup/job/memory.current", "5000\n"}},
         0},
        {"v2, no limit anywhere",
         v2Mount,
         "0::/job\n",
         {{"/sys/fs/cgroup/job/memory.max", "max\n"}, {"/sys/fs/cgroup/job/memory.current", "5000\n"}},
         kAvailable},
        {"v1 beside an empty v2 hierarchy",
         v1Mount,
         "4:memory:/batch/one\n1:cpu:/\n0::/\n",
         {{"/sys/fs/cgroup/memory/batch/one/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/batch/one/memory.usage_in_bytes", "4096\n"},
          {"/sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "500000000\n"},
          {"/sys/fs/cgroup/memory/batch/memory.usage_in_bytes", "450000000\n"}},
         50000000 - kMargin},
        {"v1, the clean cache of the group's whole subtree",
         v1Mount,
         "4:memory:/batch\n0::/\n",
         {{"/sys/fs/cgroup/memory/batch/memory.limit_in_bytes", std::to_string(640 * kMiB) + "\n"},
          {"/sys/fs/cgroup/memory/batch/memory.usage_in_bytes", std::to_string(600 * kMiB) + "\n"},
          {"/sys/fs/cgroup/memory/batch/memory.stat",
           "cache 1\ndirty 0\nwriteback 0\ninactive_file 4096\nactive_file 4096\n" + Stat("total_dirty", 8) +
               Stat("total_writeback", 4) + Stat("total_inactive_file", 300) + Stat("total_active_file", 60)}},
         (640 - 600 + 300 + 60 - 8 - 4 - 16) * kMiB},
        {"a container's mount showing its own group as the root",
         "31 23 0:27 /docker/c1 /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         "4:memory:/docker/c1\n",
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "100000000\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "60000000\n"}},
         40000000 - kMargin},
        {"no memory controller", "24 1 0:22 / /proc rw - proc proc rw\n", "1:cpu:/\n", {}, kAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTree tree;
        ASSERT_FALSE(tree.root.empty());
        tree.Write("/proc/meminfo", kMemInfo);
        tree.Write("/proc/self/mountinfo", c.mountinfo);
        tree.Write("/proc/self/cgroup", c.cgroup);
        for (const auto& file : c.files) tree.Write(file.first, file.second);
        EXPECT_EQ(SystemMemoryRoom(tree.root.c_str()), c.room);
    }
}

}  // namespace
