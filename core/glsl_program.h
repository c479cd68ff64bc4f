#pragma once

#include <epoxy/gl.h>

#include <string>

namespace KVT {

// Ends the process with exit code 1 when OpenGL has an error pending, after printing the context
// text and the error on the error stream. Every step of a GPU computation runs it.
void checkGLError(const std::string& context);

// Compiles one shader. On success the driver's warnings, if any, go into `log`; on failure the
// report is printed and kept in `log`.
bool compileShader(GLuint& shader, GLenum type, const std::string& source,
                   const std::string& shaderName, std::string& log);

// A compiled and linked GLSL program. Needs the GPU context current on the calling thread.
class GLSLProgram {
 public:
  GLSLProgram() = default;
  GLSLProgram(const GLSLProgram&) = delete;
  GLSLProgram& operator=(const GLSLProgram&) = delete;

  // The first successful call creates the program and gives it `programName`.
  bool addShader(const std::string& source, GLenum type, const std::string& shaderName,
                 const std::string& programName);
  bool link();
  // Links, then reloads the program from the binary the driver returns. Without a usable binary
  // the normally linked program is kept.
  bool linkViaBinary();
  void release();

  GLint uniformLocation(const std::string& uniformName);
  void use();
  void unuse();
  // Both skip silently a name the program does not use.
  void setUniformInt(const std::string& uniformName, GLint value);
  void setTexture(const std::string& samplerName, GLuint texture, int unit);

  GLuint program() const { return program_; }
  bool isLinked() const { return linked_; }
  const std::string& name() const { return name_; }
  const std::string& log() const { return log_; }

 private:
  GLuint program_ = 0;
  bool linked_ = false;
  std::string name_;
  std::string log_;
};

}  // namespace KVT
