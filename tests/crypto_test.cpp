// SHA-256 and Ed25519 against the public vectors; hex, PEM and DER key decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/pem.h"
#include "platform/text.h"
#include "tests/support/support.h"
#include "tests/support/ed25519_signer.h"

namespace orvane {
namespace {

std::string unhex(std::string_view text) {
  Result<std::string> bytes = hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or("");
}

nlohmann::json loadJson(const char* relative) {
  return nlohmann::json::parse(test::readFile(test::testdataPath(relative)));
}

// Every NIST byte-oriented vector, each hashed whole and streamed in uneven pieces.
TEST(Sha256, NistVectors) {
  int cases = 0;
  for (const char* file : {"sha256/nist_shabyte_SHA256ShortMsg.rsp", "sha256/nist_shabyte_SHA256LongMsg.rsp"}) {
    std::istringstream in(test::readFile(test::testdataPath(file)));
    std::string line, msg;
    long bits = -1;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("Len = ")) bits = std::stol(line.substr(6));
      if (line.starts_with("Msg = ")) msg = unhex(line.substr(6)).substr(0, static_cast<std::size_t>(bits / 8));
      if (!line.starts_with("MD = ")) continue;
      const std::string want = line.substr(5);
      EXPECT_EQ(digestText(sha256Of(msg)), want) << file << " Len=" << bits;
      sha256 streamed;
      for (std::size_t at = 0, step = 1; at < msg.size(); at += step, step = step * 2 + 1) {
        streamed.update(std::string_view(msg).substr(at, step));
      }
      EXPECT_EQ(digestText(streamed.finish()), want) << file << " streamed, Len=" << bits;
      ++cases;
    }
  }
  EXPECT_GT(cases, 100);  // the files were found and read
}

TEST(Ed25519, Wycheproof) {
  const nlohmann::json doc = loadJson("ed25519/wycheproof_ed25519_test.json");
  int cases = 0;
  for (const auto& group : doc.at("testGroups")) {
    const std::string key = unhex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& t : group.at("tests")) {
      const bool want = t.at("result").get<std::string>() == "valid";
      EXPECT_EQ(ed25519Verify(key, unhex(t.at("msg").get<std::string>()), unhex(t.at("sig").get<std::string>())), want)
          << "tcId " << t.at("tcId") << " " << t.at("comment");
      ++cases;
    }
  }
  EXPECT_EQ(cases, doc.at("numberOfTests").get<int>());
}

TEST(Ed25519, Rfc8032VectorsAndTampering) {
  const nlohmann::json doc = loadJson("ed25519/rfc8032_ed25519_test_vectors.json");
  ASSERT_FALSE(doc.at("tests").empty());
  for (const auto& t : doc.at("tests")) {
    const std::string key = unhex(t.at("public_key_hex").get<std::string>());
    const std::string msg = unhex(t.at("message_hex").get<std::string>());
    const std::string sig = unhex(t.at("signature_hex").get<std::string>());
    const std::string name = t.at("name").get<std::string>();
    EXPECT_TRUE(ed25519Verify(key, msg, sig)) << name;
    // The test signer derives the same key and signature (Ed25519 is deterministic).
    const test::ed25519Signer signer = test::ed25519Signer::fromSeed(unhex(t.at("secret_key_hex").get<std::string>()));
    EXPECT_EQ(signer.publicKey(), key) << name;
    EXPECT_EQ(signer.sign(msg), sig) << name;
    std::string badSig = sig;
    badSig[5] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(key, msg, badSig)) << name;
    EXPECT_FALSE(ed25519Verify(key, msg + "x", sig)) << name;
    EXPECT_FALSE(ed25519Verify(key, msg, sig.substr(0, 63))) << name;
    EXPECT_FALSE(ed25519Verify(key, msg, sig + '\0')) << name;
    EXPECT_FALSE(ed25519Verify(key.substr(0, 31), msg, sig)) << name;
  }
}

// Messages far beyond 64 KiB (a manifest may have 16 MiB) sign and verify, and a
// change in their last byte is seen.
TEST(Ed25519, LongMessages) {
  const test::ed25519Signer signer = test::ed25519Signer::generate();
  for (std::size_t size : {65'535u, 65'536u, 1u << 20}) {
    std::string msg(size, 'm');
    const std::string sig = signer.sign(msg);
    EXPECT_TRUE(ed25519Verify(signer.publicKey(), msg, sig)) << size;
    msg.back() = 'n';
    EXPECT_FALSE(ed25519Verify(signer.publicKey(), msg, sig)) << size;
  }
}

// S + L verifies under the same equation but must be refused (non-canonical S).
TEST(Ed25519, RefusesSNotBelowOrder) {
  test::ed25519Signer signer = test::ed25519Signer::generate();
  const std::string msg = "message";
  std::string sig = signer.sign(msg);
  ASSERT_TRUE(ed25519Verify(signer.publicKey(), msg, sig));
  static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<std::uint8_t>(sig[32 + i]) + kL[i] + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);  // S < L < 2^253, so S + L fits
  EXPECT_FALSE(ed25519Verify(signer.publicKey(), msg, sig));
}

// Every small-order encoding (canonical, y + p, sign bit set) is refused without
// reaching libgcrypt, which would abort the process on some of them.
TEST(Ed25519, ScreensSmallOrderKeys) {
  const std::string ones = unhex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  const std::string keys[] = {
      unhex("0000000000000000000000000000000000000000000000000000000000000000"),
      unhex("0100000000000000000000000000000000000000000000000000000000000000"),
      unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
      unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
  };
  const std::string sig = unhex(
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000");
  for (const std::string& key : keys) {
    for (bool signBit : {false, true}) {
      std::string k = key;
      if (signBit) k[31] = static_cast<char>(k[31] | 0x80);
      EXPECT_TRUE(ed25519SmallOrder(k)) << hexLower({reinterpret_cast<const std::uint8_t*>(k.data()), 32});
      EXPECT_FALSE(ed25519Verify(k, "", sig));
      EXPECT_FALSE(ed25519Verify(k, "abc", sig));
    }
  }
  // A real key is not screened.
  EXPECT_FALSE(ed25519SmallOrder(test::ed25519Signer::generate().publicKey()));
}

// A key with a small-order component (not itself of small order) is a valid point;
// the verification equation [S]B = R + [k]A must hold over the whole group, where
// [L]A is not the identity. This signature satisfies it (k is a multiple of 8, so
// the cofactored equation holds as well).
TEST(Ed25519, MixedOrderKey) {
  const std::string key = unhex("b154bd62188ae283dd187fefe8c31f5e276edf083b4cff11c9d5cff856c74440");
  const std::string sig = unhex(
      "4f382ad4ae95a114f11e63f0373793758a8b51387f458bd460dd527a529dcd4c"
      "f6f542d6a9992013f3f0058a8ab71aa73a6557709b7e435b005f57a811a4db08");
  ASSERT_FALSE(ed25519SmallOrder(key));
  EXPECT_TRUE(ed25519Verify(key, "mixed-order key 7", sig));
  EXPECT_FALSE(ed25519Verify(key, "mixed-order key 8", sig));
}

// Verification is a pure function of its arguments, so it may run on several
// threads at once; the curve they share must not be corrupted by that.
TEST(Ed25519, ConcurrentVerification) {
  const test::ed25519Signer signer = test::ed25519Signer::generate();
  const std::string msg = "concurrent";
  const std::string sig = signer.sign(msg);
  std::string badSig = sig;
  badSig[0] ^= 0x01;
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int& count : wrong) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (!ed25519Verify(signer.publicKey(), msg, sig)) ++count;
        if (ed25519Verify(signer.publicKey(), msg, badSig)) ++count;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The source is the system's: fresh bytes on every draw, and nothing written on the
// way (a check-mode failure must leave exactly one line on standard error).
TEST(Random, FreshAndQuiet) {
  std::array<std::uint8_t, 32> a{}, b{};
  randomBytes(a);
  randomBytes(b);
  EXPECT_NE(a, b);
  test::tempDir dir;
  const test::spawnOptions streams{{}, dir.file("out"), dir.file("err"), {}};
  ASSERT_EQ(test::runProgram(test::helperPath("starter_probe"), {"random"}, streams).value_or(99), 0u);
  const std::string out = test::readFile(dir.file("out"));
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(test::readFile(dir.file("err")), "");
}

TEST(Hex, Decoding) {
  EXPECT_EQ(hexDecode("00ff7fA0").value(), std::string("\x00\xff\x7f\xa0", 4));
  EXPECT_EQ(hexDecode("").value(), "");
  for (std::string_view bad : {"0", "0g", "abc", " 00", "00 ", "+1"}) {
    EXPECT_FALSE(hexDecode(bad).has_value()) << bad;
  }
}

// The PEM cases, straight through the PEM and DER readers.
TEST(Pem, TestdataCases) {
  const nlohmann::json doc = loadJson("pem/manifest.json");
  for (const auto& c : doc.at("cases")) {
    const std::string file = c.at("file").get<std::string>();
    const std::string expect = c.at("expect").get<std::string>();
    const std::string data = test::readFile(test::testdataPath("pem/" + file));
    Result<std::string> key = fail(Error(std::make_error_code(std::errc::invalid_argument)));
    if (file.ends_with(".der")) {
      key = ed25519FromPkix(data);
    } else if (std::optional<pemBlock> block = firstPemBlock(data); block && block->type == "PUBLIC KEY") {
      key = ed25519FromPkix(block->bytes);
    }
    if (expect.starts_with("accept")) {
      ASSERT_TRUE(key.has_value()) << file;
      EXPECT_EQ(*key, unhex(c.at("public_key_hex").get<std::string>())) << file;
    } else {
      EXPECT_FALSE(key.has_value()) << file;
    }
  }
}

TEST(Pem, BlockForms) {
  const std::string body = "MCowBQYDK2VwAyEANlgCdRmCFA2/qP5zvc/uCmRGUKwTUESEa+4Qwt/GxFI=";
  struct {
    std::string text;
    bool found;
  } cases[] = {
      {"-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n", true},
      {"-----BEGIN PUBLIC KEY-----\nProc-Type: 4\nComment: x\n\n" + body + "\n-----END PUBLIC KEY-----", true},
      {"junk -----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n", false},
      {"-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY----- x\n", false},
      {"-----BEGIN PUBLIC KEY-----\n" + body + "==\n-----END PUBLIC KEY-----\n", false},
      {"-----BEGIN PUBLIC KEY\n" + body + "\n-----END PUBLIC KEY-----\n", false},
      // A broken block is passed over for a later good one.
      {"-----BEGIN PUBLIC KEY-----\n!!\n-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\n" + body +
           "\n-----END PUBLIC KEY-----\ntrailing text",
       true},
  };
  for (const auto& c : cases) {
    std::optional<pemBlock> block = firstPemBlock(c.text);
    EXPECT_EQ(block.has_value(), c.found) << c.text;
    if (block) {
      EXPECT_EQ(block->type, "PUBLIC KEY");
      EXPECT_TRUE(ed25519FromPkix(block->bytes).has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvane
