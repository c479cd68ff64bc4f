#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace KVT {

// SHA-256 of the bytes, as 64 upper-case hexadecimal digits.
std::string sha256Hex(const std::string& data);

// Content key of a cached file: SHA-256 of its normalised absolute path (UTF-8, "/" separators;
// "\" counts as a separator), ":", its modification time (`lastWriteSeconds` after 1970-01-01
// 00:00:00 UTC, 64 bits, so times past 2038 and before 1970 keep distinct keys) in ISO basic form,
// and ":" with `extra` when that is not empty. Empty when no key can be made. Never throws.
std::string cacheKey(const std::filesystem::path& path, const std::string& extra,
                     std::int64_t lastWriteSeconds);

// cacheKey of an existing file or folder with its modification time; empty when it is missing.
std::string cacheKeyOfFile(const std::filesystem::path& path, const std::string& extra);

}  // namespace KVT
