# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers, the posix-threads
# variant (std::thread, std::mutex and std::condition_variable work with it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OC_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OC_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OC_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime (libgcc, libstdc++, winpthread) is linked into every program and DLL,
# so that they run with nothing beside them but the project's own two DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests run the cross-built programs under wine64.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine.sh run)
