/*
 * Composes the full text once in the constructor, so what() merely returns a pointer that lives as
 * long as the exception.
 */
#include "at/global/sparse/v3d_exception.h"

namespace V3D {

Exception::Exception(const char* sourceFile, int line, const std::string& message)
    : text(std::string(sourceFile) + ":" + std::to_string(line) + ": " + message) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return text.c_str(); }

}  // namespace V3D
