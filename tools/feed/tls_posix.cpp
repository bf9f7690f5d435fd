// Why a TLS handshake with the feed's origin failed, in words: the program's client
// only says that verification failed, so the tool connects once more, takes the
// server's chain without judging it, and verifies it itself against the same roots
// (OpenSSL's default paths, which SSL_CERT_FILE changes) and the origin's host name.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// The host is kept bare because both getaddrinfo and the IP match in verdict take an address
// without brackets.
struct hostPort {
  std::string host;  // IPv6 without its brackets
  std::string port = "443";
};

hostPort originHost(std::string_view origin) {
  hostPort out;
  std::string_view rest = origin.substr(origin.find("://") + 3);
  // Brackets are looked for first: an IPv6 address has colons of its own, and the search for the
  // last colon below would cut it there.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    out.host = std::string(rest.substr(1, close - 1));
    // Skips the bracket and the colon: in "[v6]:8443" the bracket closes at 3, so the port starts
    // at 5.
    if (close + 1 < rest.size()) out.port = std::string(rest.substr(close + 2));
  } else {
    const std::size_t colon = rest.rfind(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(rest.substr(colon + 1));
  }
  return out;
}

// Tries the resolved addresses in turn and returns the first socket that connects, which the
// caller must close; -1 if the name does not resolve or no address answers.
int connectTo(const hostPort& at) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(at.host.c_str(), at.port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Ten seconds for each blocking wait, not for the whole exchange. The limits stay on the
    // socket, so they also bound the waits of the handshake in tlsProblem.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      // Back to -1 so that the loop goes on to the next address.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

std::string nameOf(X509_NAME* name) {
  char text[256];
  // Cuts a name that does not fit the buffer, and always terminates it.
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

std::string timeOf(const ASN1_TIME* t) {
  BIO* out = BIO_new(BIO_s_mem());
  ASN1_TIME_print(out, t);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(std::max(size, 0L)));
  BIO_free(out);
  return text;
}

// The DNS names and addresses the certificate is for.
std::string namesOf(X509* cert) {
  std::string out;
  // A decoded copy that must be freed here; null when the certificate has no such extension, and
  // then the subject is returned instead.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    std::string one;
    if (n->type == GEN_DNS) {
      one.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)), ASN1_STRING_length(n->d.dNSName));
    } else if (n->type == GEN_IPADD) {
      char* text = i2s_ASN1_OCTET_STRING(nullptr, n->d.iPAddress);
      if (text) one = text;
      OPENSSL_free(text);
    }
    if (!one.empty()) out += (out.empty() ? "" : ", ") + one;
  }
  GENERAL_NAMES_free(names);
  return out.empty() ? nameOf(X509_get_subject_name(cert)) : out;
}

// Empty if the chain verifies, or if the check could not be set up. The leaf and the chain stay
// the caller's.
std::string verdict(X509* leaf, STACK_OF(X509) * chain, const hostPort& at) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  std::string out;
  // The server's chain only helps to build a path; trust comes from the store alone.
  if (store && ctx && X509_STORE_set_default_paths(store) == 1 && X509_STORE_CTX_init(ctx, store, leaf, chain) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // Setting the address succeeds only if the host parses as one; otherwise it is matched as a
    // DNS name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, at.host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, at.host.c_str(), 0);
    if (X509_verify_cert(ctx) != 1) {
      const int code = X509_STORE_CTX_get_error(ctx);
      X509* bad = X509_STORE_CTX_get_current_cert(ctx);
      // Not every error has a certificate of its own to point at.
      if (bad == nullptr) bad = leaf;
      switch (code) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
          out = "expired: the certificate " + nameOf(X509_get_subject_name(bad)) + " was valid until " +
                timeOf(X509_get0_notAfter(bad));
          break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
          out = "not yet valid: the certificate " + nameOf(X509_get_subject_name(bad)) + " is valid from " +
                timeOf(X509_get0_notBefore(bad));
          break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          out = "wrong name: the certificate is for " + namesOf(leaf) + ", not " + at.host;
          break;
        // All of these mean that no path led to a trusted root.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
          out = "untrusted CA: the certificate's issuer " + nameOf(X509_get_issuer_name(bad)) +
                " is not a CA this machine trusts (for a private CA, name its certificate in SSL_CERT_FILE; "
                "every player's machine must trust it too)";
          break;
        default:
          out = std::string("the certificate is refused: ") + X509_verify_cert_error_string(code);
      }
    }
  }
  // The context refers to the store, so it goes first.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return out;
}

}  // namespace

// An empty answer means nothing to report, not a good certificate: it also comes back when no
// connection could be made.
std::string tlsProblem(std::string_view origin) {
  const hostPort at = originHost(origin);
  const int fd = connectTo(at);
  if (fd < 0) return {};
  std::string out;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1) {
    // With verification on, a bad certificate would end the handshake before its chain could be
    // examined.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    // A server of several names picks its certificate by this one; without it, the verdict could
    // be about another site's.
    SSL_set_tlsext_host_name(ssl, at.host.c_str());
    if (SSL_connect(ssl) == 1) {
      // This reference is ours to free, while the chain belongs to the connection, so the verdict
      // comes before SSL_free.
      X509* leaf = SSL_get1_peer_certificate(ssl);
      if (leaf != nullptr) out = verdict(leaf, SSL_get_peer_cert_chain(ssl), at);
      X509_free(leaf);
    } else {
      out = "no TLS handshake with " + at.host + ":" + at.port;
    }
  }
  // Errors left in the thread's queue could be taken for those of a later OpenSSL call.
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

}  // namespace orvane::feedtool
