/*
 * Loads kernel text files whole and picks values out of them. Callers read a file into a string,
 * walk its lines with a position they own or look up a keyed line, then parse the number at its
 * front.
 */
#include "acquisition/KernelFilesPosix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The /proc and cgroup files hand out their text in one read, and the set-up reads a dozen of
// them before each buffer: no stream library in between.
bool ReadKernelFile(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    ssize_t got = 0;
    text.clear();
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    (void)close(fd);
    // Zero means the end was reached; a failed read gives -1, so false, with text holding any
    // earlier chunks.
    return got == 0;
}

bool NextLine(const std::string& text, size_t& start, std::string& line) {
    if (start >= text.size()) return false;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    // One past the size after an unterminated last line, which the first check accepts.
    start = end + 1;
    return true;
}

bool KeyedLineRest(const std::string& text, const char* key, char separator, std::string& rest) {
    const size_t keyLength = strlen(key);
    size_t start = 0;
    std::string line;
    while (NextLine(text, start, line)) {
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == separator) {
            rest = line.substr(keyLength + 1);
            return true;
        }
    }
    return false;
}

bool ParseDecimal(const std::string& text, uint64_t& value) {
    // strtoull alone would skip blanks and accept a sign, turning -1 into the largest value.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    value = parsed;
    return true;
}
