#include "launcher/slots.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/player.h"
#include "platform/text.h"

namespace orvane {

namespace {

// A held kernel object: the update mutex (gate) or a play-slot event.
struct winLease final : lease {
  std::uintptr_t handle = 0;
  bool gate = false;
  std::thread::id owner;
  bool closed = false;

  winLease(HANDLE h, bool isGate) : handle(reinterpret_cast<std::uintptr_t>(h)), gate(isGate) {
    if (gate) owner = std::this_thread::get_id();
  }
  ~winLease() override {
    if (!closed) (void)close();
  }

  Error close() override {
    if (closed) return std::make_error_code(std::errc::bad_file_descriptor);
    // Only the owning thread can release the mutex; elsewhere it would stay owned.
    if (gate && std::this_thread::get_id() != owner) {
      return std::make_error_code(std::errc::operation_not_permitted);
    }
    closed = true;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    if (gate) (void)ReleaseMutex(h);
    const BOOL ok = CloseHandle(h);
    const DWORD closeError = GetLastError();
    if (gate) unpinThread();
    return ok ? Error() : win32Error(closeError);
  }

  Error inherit(childProcess& child) override {
    if (closed) return std::make_error_code(std::errc::bad_file_descriptor);
    if (gate) return std::make_error_code(std::errc::operation_not_supported);
    child.objects.push_back(handle);
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<lease>> acquire(std::string_view name, bool gate, bool wait,
                                       std::chrono::milliseconds patience) {
  auto full = toWide("Global\\" + std::string(name));
  if (!full) return fail(full.error());

  if (!gate) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, full->c_str());
    const DWORD last = GetLastError();
    if (h != nullptr) {
      if (last == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return std::unique_ptr<lease>();
      }
      return std::unique_ptr<lease>(new winLease(h, false));
    }
    if (last == ERROR_ACCESS_DENIED) return std::unique_ptr<lease>();
    return fail(win32Error(last));
  }

  pinThread();
  HANDLE h = CreateMutexW(nullptr, FALSE, full->c_str());
  if (h == nullptr) {
    const DWORD last = GetLastError();
    unpinThread();
    if (last == ERROR_ACCESS_DENIED) return fail(errUpdating);
    return fail(win32Error(last));
  }
  // INFINITE (0xFFFFFFFF) is never meant: the longest finite wait at most.
  const auto limit = std::clamp<long long>(patience.count(), 0, 0xFFFFFFFELL);
  const DWORD ms = wait ? static_cast<DWORD>(limit) : DWORD{0};
  const DWORD got = WaitForSingleObject(h, ms);
  // Abandoned: the previous owner ended holding it; this thread owns it all the same.
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    return std::unique_ptr<lease>(new winLease(h, true));
  }
  CloseHandle(h);
  unpinThread();
  return fail(errUpdating);
}

}  // namespace orvane
