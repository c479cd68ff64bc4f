#include "core/crypter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <set>

#include "core/cipher_settings.h"

namespace {

KVT::ByteVector randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  KVT::ByteVector bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

const KVT::ByteVector kIV = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};

std::unique_ptr<KVT::Crypter> make(int version, const KVT::ByteVector& iv = kIV) {
  if (version == 1) return std::make_unique<KVT::PlainCrypter>();
  if (version <= 7)
    return std::make_unique<KVT::CryptoPPCrypterV1>(KVT::cipherKeyMaterial(version), iv);
  return std::make_unique<KVT::CryptoPPCrypterV2>(KVT::cipherKeyMaterial(version), iv);
}

TEST(Crypter, KeyStreamIsContinuousAcrossCallLengthsInBothDirections) {
  const KVT::ByteVector plain = randomBytes(3000, 7);
  const std::size_t chunks[] = {1, 15, 16, 17, 100, 1024, 1, 33};
  for (int version = 1; version <= 9; ++version) {
    SCOPED_TRACE(version);
    KVT::ByteVector whole(plain.size());
    make(version)->encrypt(whole.data(), plain.data(), plain.size());

    // In place, in uneven pieces.
    auto crypter = make(version);
    KVT::ByteVector pieces = plain;
    std::size_t at = 0;
    for (std::size_t i = 0; at < pieces.size(); ++i) {
      const std::size_t n = std::min(chunks[i % std::size(chunks)], pieces.size() - at);
      crypter->encrypt(pieces.data() + at, pieces.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces, whole);
    if (version > 1) {
      EXPECT_NE(whole, plain);
    }

    // The decrypting direction has its own position, untouched by the encryption above.
    at = 0;
    for (std::size_t i = 3; at < pieces.size(); ++i) {
      const std::size_t n = std::min(chunks[i % std::size(chunks)], pieces.size() - at);
      crypter->decrypt(pieces.data() + at, pieces.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces, plain);
  }
}

TEST(Crypter, EveryVersionHasItsOwnKeyAndTheIVMatters) {
  const KVT::ByteVector plain(64, 0x41);
  std::set<KVT::ByteVector> outputs;
  for (int version = 2; version <= 9; ++version) {
    KVT::ByteVector out(plain.size());
    make(version)->encrypt(out.data(), plain.data(), plain.size());
    outputs.insert(out);
  }
  EXPECT_EQ(outputs.size(), 8u);

  KVT::ByteVector otherIV = kIV;
  otherIV[15] ^= 1;
  for (int version : {2, 8}) {
    KVT::ByteVector a(plain.size()), b(plain.size());
    make(version)->encrypt(a.data(), plain.data(), plain.size());
    make(version, otherIV)->encrypt(b.data(), plain.data(), plain.size());
    EXPECT_NE(a, b) << version;
  }
}

TEST(Crypter, RefusesAnIVThatIsNot16Bytes) {
  for (std::size_t n : {0, 15, 17}) {
    const KVT::ByteVector iv(n);
    EXPECT_THROW(KVT::CryptoPPCrypterV1("abc", iv), std::invalid_argument);
    EXPECT_THROW(KVT::CryptoPPCrypterV2("abc", iv), std::invalid_argument);
  }
}

TEST(Crypter, RandomIVsHave16BytesAndDiffer) {
  EXPECT_EQ(KVT::randomIV().size(), 16u);
  EXPECT_NE(KVT::randomIV(), KVT::randomIV());
  EXPECT_EQ(KVT::secureRandomIV().size(), 16u);
  EXPECT_NE(KVT::secureRandomIV(), KVT::secureRandomIV());
}

TEST(CipherSettings, KeyMaterialHasTheFixedForms) {
  const KVT::CipherSettings& s = KVT::cipherSettings();
  std::set<std::string> phrases(s.passPhrases.begin(), s.passPhrases.end());
  EXPECT_EQ(phrases.size(), 6u);
  for (const std::string& p : s.passPhrases) {
    ASSERT_EQ(p.size(), 3u);
    for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
  }
  EXPECT_NE(s.keyStrings[0], s.keyStrings[1]);
  for (const std::string& k : s.keyStrings) EXPECT_EQ(k.size(), 32u);
  for (const std::string& salt : {s.saltOfVersions2To7, s.saltOfVersions8And9}) {
    ASSERT_EQ(salt.size(), 11u);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(salt[i])));
    EXPECT_EQ(salt[10], '\0');
  }
  EXPECT_NE(s.keyMask, 0);
  EXPECT_NE(s.ivMask, 0);
  EXPECT_NE(s.keyMask, s.ivMask);

  EXPECT_EQ(KVT::cipherKeyMaterial(2), s.passPhrases[0]);
  EXPECT_EQ(KVT::cipherKeyMaterial(9), s.keyStrings[1]);
  EXPECT_TRUE(KVT::cipherKeyMaterial(1).empty());
  EXPECT_TRUE(KVT::cipherKeyMaterial(10).empty());
}

}  // namespace
