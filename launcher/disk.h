// Free space of a volume: statvfs on POSIX (disk_posix.cpp, which also keeps the copy
// buffers on the heap), GetDiskFreeSpaceExW on Windows (disk_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace orvane {

// Bytes the user may still write on the volume that holds the folder `fullPath`.
Result<std::uint64_t> space(const std::string& fullPath);

}  // namespace orvane
