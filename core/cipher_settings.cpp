/*
 * Builds the cipher constants on the first call and hands out references to that one copy, which
 * stays valid until the program ends.
 */
#include "core/cipher_settings.h"

namespace KVT {

namespace {

using namespace std::string_literals;

CipherSettings makeDefaults() {
  CipherSettings s;
  s.passPhrases = {"q7R", "m2K", "x9T", "b4W", "h6N", "z3P"};
  s.keyStrings = {"Vq3#tL8!mZ0pR6wK2sD9xF4hJ7nB1cYe", "Gk5^uP2@rW9qS4tA7zH1vN6mC3xL8bEj"};
  // The trailing zero byte belongs to each salt, hence the explicit lengths.
  s.saltOfVersions2To7 = "4817290365\0"s;
  s.saltOfVersions8And9 = "7306918452\0"s;
  s.keyMask = 0x5A;
  s.ivMask = 0xC3;
  return s;
}

}  // namespace

const CipherSettings& cipherSettings() {
  static const CipherSettings settings = makeDefaults();
  return settings;
}

const std::string& cipherKeyMaterial(int cipherVersion) {
  static const std::string none;
  const CipherSettings& s = cipherSettings();
  // The ranges guard the array indexes: version 7 reads entry 5, the last pass phrase, and version
  // 9 reads entry 1. Other versions get the shared empty string.
  if (cipherVersion >= 2 && cipherVersion <= 7) return s.passPhrases[cipherVersion - 2];
  if (cipherVersion == 8 || cipherVersion == 9) return s.keyStrings[cipherVersion - 8];
  return none;
}

}  // namespace KVT
