// The message box: MessageBoxW from user32, loaded on first use.
#include "launcher/alert.h"

#include <windows.h>

#include <optional>

#include "platform/text.h"

namespace orvane {

namespace {
using messageBoxW = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// user32 is looked up by name on first use, so a run that never fails never loads it.
messageBoxW messageBox() {
  static const messageBoxW fn = []() -> messageBoxW {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<messageBoxW>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  }();
  return fn;
}
}  // namespace

void alert(std::string_view text) {
  constexpr UINT kInformationOk = 64;  // MB_OK | MB_ICONINFORMATION
  const auto wide = toWide(text);       // fails for a text holding a NUL: then no text
  const auto caption = toWide("Orvane");
  messageBoxW fn = messageBox();
  if (fn == nullptr) return;
  (void)fn(nullptr, wide ? wide->c_str() : nullptr, caption ? caption->c_str() : nullptr, kInformationOk);
}

}  // namespace orvane
