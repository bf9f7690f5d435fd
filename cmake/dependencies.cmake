# Outside libraries, all from Debian, gathered in one interface target.
add_library(orvane_deps INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(orvane_deps INTERFACE Threads::Threads)

# nlohmann/json is header-only. The cross build must not see the host's /usr/include,
# so its headers are copied into the build tree for both targets alike.
find_path(ORVANE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY "${ORVANE_NLOHMANN_DIR}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/third_party/include")
target_include_directories(orvane_deps SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/third_party/include")

if(WIN32)
  # Static libgcrypt needs ws2_32 for send/recv; winhttp and crypt32 for HTTPS; ntdll for
  # the root's opens relative to a folder handle.
  find_library(ORVANE_GCRYPT libgcrypt.a REQUIRED)
  find_library(ORVANE_GPG_ERROR libgpg-error.a REQUIRED)
  find_path(ORVANE_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  target_include_directories(orvane_deps SYSTEM INTERFACE "${ORVANE_GCRYPT_INCLUDE}")
  target_link_libraries(orvane_deps INTERFACE "${ORVANE_GCRYPT}" "${ORVANE_GPG_ERROR}"
                        winhttp crypt32 bcrypt ws2_32 ntdll shell32)
  set(ORVANE_COMPONENTS gcrypt gpg_error nlohmann_json mingw_w64 winpthreads)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVANE_GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  find_package(CURL REQUIRED)
  target_link_libraries(orvane_deps INTERFACE PkgConfig::ORVANE_GCRYPT CURL::libcurl)
  find_package(OpenSSL)          # test helpers only (TLS test server, differential checks)
  # The HTTP client hands curl's TLS context OpenSSL's default trust (system roots, or
  # SSL_CERT_FILE / SSL_CERT_DIR), so libssl is linked directly too.
  find_package(OpenSSL REQUIRED COMPONENTS SSL)
  target_link_libraries(orvane_deps INTERFACE OpenSSL::SSL)
  find_package(benchmark QUIET)  # bench/ only
  set(ORVANE_COMPONENTS gcrypt gpg_error nlohmann_json curl openssl)
endif()
