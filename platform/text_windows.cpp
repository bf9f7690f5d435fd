/*
 * Converts between UTF-8 and UTF-16 by calling the Windows converter twice, once for the length
 * and once to fill a string of exactly that length.
 */
#include <windows.h>

#include "platform/text.h"

namespace orvane {

Result<std::wstring> toWide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(win32Error(ERROR_INVALID_PARAMETER));
  // Empty text returns early because the converter treats an input length of zero as an error.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  // The input is not empty here, so zero can only mean failure; the strict flag sends invalid
  // UTF-8 this way.
  if (n <= 0) return fail(win32Error(GetLastError()));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

Result<std::string> fromWide(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return fail(win32Error(GetLastError()));
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace orvane
