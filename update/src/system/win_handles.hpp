#pragma once
// Handle kinds of the Windows kernel, for UniqueHandle. Windows-only.

#include <windows.h>

#include "base/unique_handle.hpp"

namespace kestrove {

// Process, thread, mutex, pipe and event handles: null when absent.
using KernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;
// File handles from CreateFileW: INVALID_HANDLE_VALUE when absent.
using FileHandle = UniqueHandle<HANDLE, &::CloseHandle, -1>;
// Folder-listing handles from FindFirstFileW: INVALID_HANDLE_VALUE when absent.
using FindHandle = UniqueHandle<HANDLE, &::FindClose, -1>;
// Memory that a Windows call allocated with LocalAlloc for its caller.
using LocalMemory = UniqueHandle<HLOCAL, &::LocalFree>;
// An initialised process-thread attribute list (its memory is the caller's).
using AttributeList = UniqueHandle<LPPROC_THREAD_ATTRIBUTE_LIST, &::DeleteProcThreadAttributeList>;

}  // namespace kestrove
