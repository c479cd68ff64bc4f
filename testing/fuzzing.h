#pragma once

// Helpers of the fuzz targets (x_fuzz.cpp beside the code they fuzz). Linking them also gives every
// target a LLVMFuzzerInitialize that silences std::cout and std::cerr: readers print a line for
// each refusal, while the sanitizers' reports still reach the error stream.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lvx::testing {

// A scratch folder of this process, removed when it exits.
const std::filesystem::path& fuzzFolder();

// The input written to the file `name` of the scratch folder (replaced at every call).
std::filesystem::path fuzzFile(const std::uint8_t* data, std::size_t size, const std::string& name);

// The input as the payload of a container whose payload has the type `type`, written by the
// suite's own container writer into the file `name`, so that the payload's parser is reached.
std::filesystem::path fuzzContainer(const std::uint8_t* data, std::size_t size,
                                    const std::string& type, const std::string& name);

}  // namespace lvx::testing
