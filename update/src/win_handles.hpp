#pragma once
// Handle kinds of the Windows kernel, for UniqueHandle. Windows-only.

#include <windows.h>

#include "unique_handle.hpp"

namespace kestrove {

// Process, thread, mutex, pipe and event handles: null when absent.
struct KernelHandleTraits {
    using type = HANDLE;
    static type invalid() { return nullptr; }
    static void close(type h) { ::CloseHandle(h); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// File handles from CreateFileW: INVALID_HANDLE_VALUE when absent.
struct FileHandleTraits {
    using type = HANDLE;
    static type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(type h) { ::CloseHandle(h); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

// Folder-listing handles from FindFirstFileW.
struct FindHandleTraits {
    using type = HANDLE;
    static type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(type h) { ::FindClose(h); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// Memory that a Windows call allocated with LocalAlloc for its caller.
struct LocalMemoryTraits {
    using type = HLOCAL;
    static type invalid() { return nullptr; }
    static void close(type memory) { ::LocalFree(memory); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace kestrove
