#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KVT {

using ByteVector = std::vector<std::uint8_t>;

// A byte cipher. Each direction keeps its own position in the key stream: the bytes passed to
// successive calls form one continuous stream, whatever the lengths of the calls. Destination may
// be the same memory as source.
class Crypter {
 public:
  virtual ~Crypter() = default;
  virtual void encrypt(std::uint8_t* destination, const std::uint8_t* source,
                       std::size_t length) = 0;
  virtual void decrypt(std::uint8_t* destination, const std::uint8_t* source,
                       std::size_t length) = 0;
};

// Cipher version 1: bytes pass unchanged.
class PlainCrypter : public Crypter {
 public:
  void encrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;
  void decrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;
};

// Cipher versions 2 to 7: AES-128 in CFB mode with full-block feedback, keyed by PBKDF2 over the
// pass phrase. Throws std::invalid_argument unless the IV has 16 bytes.
class CryptoPPCrypterV1 : public Crypter {
 public:
  CryptoPPCrypterV1(const std::string& passPhrase, const ByteVector& iv);
  ~CryptoPPCrypterV1() override;
  void encrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;
  void decrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;

 private:
  struct Transforms;
  std::unique_ptr<Transforms> transforms_;
};

// Cipher versions 8 and 9: AES-256 in CTR mode, keyed by PBKDF2 over the key string; key and IV
// are masked before use. Throws std::invalid_argument unless the IV has 16 bytes.
class CryptoPPCrypterV2 : public Crypter {
 public:
  CryptoPPCrypterV2(const std::string& keyString, const ByteVector& iv);
  ~CryptoPPCrypterV2() override;
  void encrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;
  void decrypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) override;

 private:
  struct Transforms;
  std::unique_ptr<Transforms> transforms_;
};

// Length of the IV of cipher versions 2 to 9.
constexpr std::size_t kCipherIVLength = 16;

// 16 bytes from the run-time library's generator, seeded with the time at the first call
// (versions 2 to 7).
ByteVector randomIV();

// 16 bytes from a cryptographically secure generator (versions 8 and 9).
ByteVector secureRandomIV();

}  // namespace KVT
