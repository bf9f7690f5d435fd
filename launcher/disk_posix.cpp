// Free space by statvfs, and the heap kept for the engine's copy buffers.
#include "launcher/disk.h"

#include <malloc.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace orvane {

namespace {

// glibc serves an allocation of 128 KiB and more (the copy buffer of every file check
// and write) from a fresh mapping of its own. Reading the page cache into such a buffer
// cost about three times the kernel time of a heap buffer on the machines measured
// (a no-change check of 1 GiB: 1.29 times openssl's time, 0.88 with the buffer on the
// heap). Keeping buffers up to 32 MiB on the heap covers the copy buffer and the
// block buffer.
struct heapBuffers {
  heapBuffers() { (void)mallopt(M_MMAP_THRESHOLD, 32 << 20); }
} const kHeapBuffers;

}  // namespace

Result<std::uint64_t> space(const std::string& fullPath) {
  if (fullPath.find('\0') != std::string::npos) return fail(errnoError(EINVAL));
  struct statvfs st {};
  if (::statvfs(fullPath.c_str(), &st) != 0) return fail(errnoError(errno));
  // f_bavail honours the blocks kept back for the superuser.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace orvane
