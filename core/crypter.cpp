#include "core/crypter.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/cipher_settings.h"

namespace KVT {

namespace {

constexpr unsigned kDerivationIterations = 5;

ByteVector deriveKey(const std::string& password, const std::string& salt, std::size_t length) {
  ByteVector key(length);
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1> pbkdf2;
  pbkdf2.DeriveKey(key.data(), key.size(), 0,
                   reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                   reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(),
                   kDerivationIterations);
  return key;
}

void requireIVLength(const ByteVector& iv) {
  if (iv.size() != kCipherIVLength) throw std::invalid_argument("IV must have 16 bytes");
}

}  // namespace

void PlainCrypter::encrypt(std::uint8_t* destination, const std::uint8_t* source,
                           std::size_t length) {
  if (destination != source && length > 0) std::memmove(destination, source, length);
}

void PlainCrypter::decrypt(std::uint8_t* destination, const std::uint8_t* source,
                           std::size_t length) {
  if (destination != source && length > 0) std::memmove(destination, source, length);
}

struct CryptoPPCrypterV1::Transforms {
  CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption encryption;
  CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption decryption;
};

CryptoPPCrypterV1::CryptoPPCrypterV1(const std::string& passPhrase, const ByteVector& iv)
    : transforms_(std::make_unique<Transforms>()) {
  requireIVLength(iv);
  const ByteVector key = deriveKey(passPhrase, cipherSettings().saltOfVersions2To7, 16);
  transforms_->encryption.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
  transforms_->decryption.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
}

CryptoPPCrypterV1::~CryptoPPCrypterV1() = default;

void CryptoPPCrypterV1::encrypt(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t length) {
  if (length > 0) transforms_->encryption.ProcessData(destination, source, length);
}

void CryptoPPCrypterV1::decrypt(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t length) {
  if (length > 0) transforms_->decryption.ProcessData(destination, source, length);
}

struct CryptoPPCrypterV2::Transforms {
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption encryption;
  CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption decryption;
};

CryptoPPCrypterV2::CryptoPPCrypterV2(const std::string& keyString, const ByteVector& iv)
    : transforms_(std::make_unique<Transforms>()) {
  requireIVLength(iv);
  const CipherSettings& settings = cipherSettings();
  ByteVector key = deriveKey(keyString, settings.saltOfVersions8And9, 32);
  for (std::uint8_t& b : key) b ^= settings.keyMask;
  ByteVector counter = iv;
  for (std::uint8_t& b : counter) b ^= settings.ivMask;
  transforms_->encryption.SetKeyWithIV(key.data(), key.size(), counter.data(), counter.size());
  transforms_->decryption.SetKeyWithIV(key.data(), key.size(), counter.data(), counter.size());
}

CryptoPPCrypterV2::~CryptoPPCrypterV2() = default;

void CryptoPPCrypterV2::encrypt(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t length) {
  if (length > 0) transforms_->encryption.ProcessData(destination, source, length);
}

void CryptoPPCrypterV2::decrypt(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t length) {
  if (length > 0) transforms_->decryption.ProcessData(destination, source, length);
}

ByteVector randomIV() {
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    (void)std::rand();
  });
  ByteVector iv(kCipherIVLength);
  for (std::uint8_t& b : iv) b = static_cast<std::uint8_t>(std::rand() & 0xFF);
  return iv;
}

ByteVector secureRandomIV() {
  CryptoPP::AutoSeededRandomPool pool;
  ByteVector iv(kCipherIVLength);
  pool.GenerateBlock(iv.data(), iv.size());
  return iv;
}

}  // namespace KVT
