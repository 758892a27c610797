// The few POSIX calls that the library suites use for scratch folders and the environment,
// in their Windows forms; included ahead of each source of those suites in the Windows build.
#pragma once

#include <direct.h>
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <unistd.h>

// Windows has no symbolic links for these suites to tell apart.
inline int lstat(const char* path, struct stat* info) { return stat(path, info); }

inline FILE* popen(const char* command, const char* mode) { return _popen(command, mode); }
inline int pclose(FILE* pipe) { return _pclose(pipe); }

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// std::filesystem paths are wide on Windows; the environment here is narrow text.
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
    char narrow[1024];
    const size_t bytes = wcstombs(narrow, value, sizeof narrow);
    if (bytes == static_cast<size_t>(-1) || bytes >= sizeof narrow) return -1;
    return setenv(name, narrow, overwrite);
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Windows file systems hold no named pipes; the cases that need one are left out of the
// Windows runs, and tests/windows checks the Windows forms of "not a file" instead.
inline int mkfifo(const char*, int) {
    errno = ENOSYS;
    return -1;
}
inline int mkfifo(const wchar_t*, int) {
    errno = ENOSYS;
    return -1;
}

// The pattern ends in XXXXXX, which becomes a name that no file or folder has yet.
inline char* mkdtemp(char* pattern) {
    const size_t bytes = strlen(pattern) + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* candidate = static_cast<char*>(malloc(bytes));
        if (candidate == nullptr) return nullptr;
        memcpy(candidate, pattern, bytes);
        if (_mktemp_s(candidate, bytes) != 0) {
            free(candidate);
            return nullptr;
        }
        const bool made = _mkdir(candidate) == 0;
        if (made) memcpy(pattern, candidate, bytes);
        free(candidate);
        if (made) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
