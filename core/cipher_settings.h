#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KVT {

// The key material of the container ciphers. Every program must use the same values, or the
// files one writes cannot be read by another; the values below are the fixed defaults and the
// only place they are spelled out. They obscure files, they do not protect them: anyone holding
// a program can decipher every container.
struct CipherSettings {
  // Pass phrases of cipher versions 2 to 7 (index 0 is version 2): three letters or digits each.
  std::array<std::string, 6> passPhrases;
  // Key strings of cipher versions 8 and 9 (index 0 is version 8): 32 bytes each.
  std::array<std::string, 2> keyStrings;
  // Salts: ten ASCII digits followed by a zero byte, which is part of the salt (11 bytes).
  std::string saltOfVersions2To7;
  std::string saltOfVersions8And9;
  // Masks applied to the derived key and to the IV by versions 8 and 9.
  std::uint8_t keyMask = 0;
  std::uint8_t ivMask = 0;
};

// The settings every program uses.
const CipherSettings& cipherSettings();

// The pass phrase of versions 2 to 7, or the key string of versions 8 and 9; empty otherwise.
const std::string& cipherKeyMaterial(int cipherVersion);

}  // namespace KVT
