#pragma once

#include <exception>
#include <string>

namespace V3D {

// Misuse of the sparse numerics: "<source file>:<line>: <message>".
struct Exception : std::exception {
  Exception(const char* sourceFile, int line, const std::string& message);
  ~Exception() override;
  const char* what() const noexcept override;

  std::string text;
};

}  // namespace V3D

// Throws V3D::Exception naming the throwing source line.
#define V3D_THROW(message) throw ::V3D::Exception(__FILE__, __LINE__, (message))
