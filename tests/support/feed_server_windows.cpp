/*
 * Carries the control connection over Winsock and puts the test CA where Windows looks for trusted
 * roots. connect starts Winsock on first use and returns a line object that owns its socket, while
 * trustTestCA decodes the PEM text and adds the certificate to the current user's ROOT store.
 */
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/support/feed_server.h"

namespace orvane::test {

namespace {
class windowsLine final : public feedServer::line {
 public:
  explicit windowsLine(SOCKET s) : s_(s) {}
  ~windowsLine() override { closesocket(s_); }

  bool send(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      // Winsock may accept fewer bytes than offered, so the loop goes on from the count so far.
      const int n = ::send(s_, text.data() + done, static_cast<int>(text.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // SOCKET_ERROR is negative, so an error already fits the "0 or less" rule of the base class.
  long receiveSome(char* buf, std::size_t size) override { return ::recv(s_, buf, static_cast<int>(size), 0); }

 private:
  SOCKET s_;
};
}  // namespace

std::unique_ptr<feedServer::line> feedServer::line::connect(int port) {
  static std::once_flag once;
  static bool started = false;
  // Winsock must be started before the first socket call. The outcome is kept in a static, so
  // after a failed start later calls return null as well.
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  if (!started) return nullptr;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<windowsLine>(s);
}

// The suite runs in a Wine prefix of its own: the test CA goes into that prefix's root
// store. Test code only; on a real desktop this call would ask the user.
void trustTestCA(const std::string& pem) {
  // The first call has no buffer and only asks for the decoded size; the second fills a buffer of
  // that size. Text without the PEM header lines fails at the first call.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    ADD_FAILURE() << "test CA is not PEM";
    return;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                       nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    ADD_FAILURE() << "cannot open the ROOT store: " << GetLastError();
    return;
  }
  // Replacing an existing copy lets a repeated run in the same prefix succeed where the
  // certificate is already in the store.
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                        nullptr)) {
    ADD_FAILURE() << "cannot add the test CA to the ROOT store: " << GetLastError();
  }
  CertCloseStore(store, 0);
}

}  // namespace orvane::test
