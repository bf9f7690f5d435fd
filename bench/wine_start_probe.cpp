// Small Windows programs that each add one piece of what a start of the program costs
// under Wine, built by bench/wine_start.sh with one of these defined:
//   (none)          returns at once: Wine's own start and end of a process
//   PROBE_IMPORTS   imports the system DLLs the program imports, calls nothing
//   PROBE_FETCH     the same, then fetches each URL given (WinHTTP, TLS against the
//                   system's roots) on one session, as the program's start does
// The exit status is 0 when every fetch gave status 200.
#if defined(PROBE_IMPORTS) || defined(PROBE_FETCH)
#include <winsock2.h>
#endif
#include <windows.h>

#if defined(PROBE_IMPORTS) || defined(PROBE_FETCH)
#include <bcrypt.h>
#include <shellapi.h>
#include <winhttp.h>

// Referenced so that the loader maps each DLL as it does for the program.
void* volatile kImports[] = {reinterpret_cast<void*>(&WinHttpOpen),        reinterpret_cast<void*>(&BCryptGenRandom),
                             reinterpret_cast<void*>(&CommandLineToArgvW), reinterpret_cast<void*>(&GetActiveWindow),
                             reinterpret_cast<void*>(&RegCloseKey),        reinterpret_cast<void*>(&WSAStartup)};
#endif

#ifdef PROBE_FETCH
static bool fetch(HINTERNET session, const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return false;
  static HINTERNET connection = nullptr;
  if (connection == nullptr) connection = WinHttpConnect(session, host, parts.nPort, 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  bool ok = request != nullptr &&
            WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr);
  DWORD status = 0, size = sizeof status;
  ok = ok && WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
       status == 200;
  char buf[65536];
  DWORD got = 0;
  while (ok && WinHttpReadData(request, buf, sizeof buf, &got) && got > 0) {
  }
  if (request != nullptr) WinHttpCloseHandle(request);
  return ok;
}
#endif

int main() {
#ifdef PROBE_FETCH
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  HINTERNET session = WinHttpOpen(L"probe", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  for (int i = 1; i < count; ++i) {
    if (!fetch(session, args[i])) return 1;
  }
#endif
  return 0;
}
