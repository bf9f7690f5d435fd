// The plainest WinHTTP download, for bench/engine.sh to set beside the engine under Wine:
// synchronous WinHTTP, one session and connection, each URL read into one buffer and
// written to the null device. Nothing of the engine's own (no hashing, no files, no
// asynchronous steps), so what it takes is what the platform's HTTP stack takes.
//   winhttp_get HOST PORT [READ_BYTES] < PATHS
// reads one path a line from standard input; prints "bytes N requests N reads N" and the
// status 0, or the failing step and its error code with status 1.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int failed(const char* step) {
  std::printf("%s failed: %lu\n", step, static_cast<unsigned long>(GetLastError()));
  return 1;
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: winhttp_get HOST PORT [READ_BYTES] < PATHS\n", stderr);
    return 2;
  }
  const auto port = static_cast<INTERNET_PORT>(std::atoi(argv[2]));
  const DWORD readBytes = argc == 4 ? static_cast<DWORD>(std::atol(argv[3])) : 1 << 20;
  HINTERNET session =
      WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return failed("WinHttpOpen");
  HINTERNET connection = WinHttpConnect(session, wide(argv[1]).c_str(), port, 0);
  if (connection == nullptr) return failed("WinHttpConnect");
  HANDLE sink = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (sink == INVALID_HANDLE_VALUE) return failed("CreateFileW NUL");

  std::vector<char> buffer(readBytes);
  long long bytes = 0;
  long long reads = 0;
  int requests = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) continue;
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", wide(path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request == nullptr) return failed("WinHttpOpenRequest");
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failed("WinHttpSendRequest");
    }
    if (!WinHttpReceiveResponse(request, nullptr)) return failed("WinHttpReceiveResponse");
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer.data(), readBytes, &got)) return failed("WinHttpReadData");
      if (got == 0) break;
      ++reads;
      DWORD written = 0;
      if (!WriteFile(sink, buffer.data(), got, &written, nullptr)) return failed("WriteFile");
      bytes += got;
    }
    WinHttpCloseHandle(request);
    ++requests;
  }
  CloseHandle(sink);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  std::printf("bytes %lld requests %d reads %lld\n", bytes, requests, reads);
  return 0;
}
