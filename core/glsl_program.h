#pragma once

#include <epoxy/gl.h>

#include <array>
#include <stdexcept>
#include <string>

namespace KVT {

// An OpenGL error found by checkGLError. Library code never ends the process on one: the tool
// that catches it releases what it holds (locks, the GPU context) and exits with code 1.
class GLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and the code in 16 upper-case hexadecimal digits, as every GL error message shows it.
std::string glErrorCodeText(GLenum code);

// When OpenGL has an error pending, prints the context text, ": GL error 0x", the code in 16
// hexadecimal digits, " : " and the error's name on the error stream, then throws GLError with
// that line. Every step of a GPU computation runs it.
void checkGLError(const std::string& context);

// Compiles one shader. On success the driver's warnings, if any, go into `log`; on failure the
// report is printed and kept in `log`.
bool compileShader(GLuint& shader, GLenum type, const std::string& source,
                   const std::string& shaderName, std::string& log);

// One compiled shader of a fixed type. The id is 0 until compile() succeeds; a program that
// combines the record takes the id over (the record is used up).
class GLSLShader {
 public:
  explicit GLSLShader(GLenum type) : type_(type) {}

  // Compiles with compileShader (its messages on failure).
  bool compile(const std::string& source, const std::string& name);

  GLuint id() const { return id_; }
  GLenum type() const { return type_; }
  const std::string& name() const { return name_; }
  const std::string& log() const { return log_; }
  GLuint take() {
    const GLuint id = id_;
    id_ = 0;
    return id;
  }

 private:
  GLuint id_ = 0;
  GLenum type_;
  std::string name_;
  std::string log_;
};

struct VertexShader : GLSLShader {
  VertexShader() : GLSLShader(GL_VERTEX_SHADER) {}
};
struct FragmentShader : GLSLShader {
  FragmentShader() : GLSLShader(GL_FRAGMENT_SHADER) {}
};
struct GeometryShader : GLSLShader {
  GeometryShader() : GLSLShader(GL_GEOMETRY_SHADER) {}
};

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
  // Replaces the program held by a new, empty one. On failure prints "Can not create a GLSL
  // program <name>" on the error stream and returns false.
  bool createProgram();
  // Create the program under `name`, attach the shaders in order and link via the binary. A
  // zero id prints "combineShader<n> in <name>: shader1=<id>[, shader2=<id>[, shader3=<id>]]"
  // on the error stream and returns false without touching the program. The program neither
  // detaches nor deletes the shaders; the record forms take the ids over from the records.
  bool combineShaders1(GLuint shader, const std::string& name);
  bool combineShaders2(GLuint shader1, GLuint shader2, const std::string& name);
  bool combineShaders3(GLuint shader1, GLuint shader2, GLuint shader3, const std::string& name);
  bool combineShaders1(GLSLShader& shader, const std::string& name);
  bool combineShaders2(GLSLShader& shader1, GLSLShader& shader2, const std::string& name);
  bool combineShaders3(GLSLShader& shader1, GLSLShader& shader2, GLSLShader& shader3,
                       const std::string& name);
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
  // Float and vector uniforms, set with the program bound for the call; a name the program does
  // not use is skipped silently.
  void setUniformf_1(const std::string& uniformName, float x);
  void setUniformf_2(const std::string& uniformName, float x, float y);
  void setUniformf_3(const std::string& uniformName, float x, float y, float z);
  void setUniformf_4(const std::string& uniformName, float x, float y, float z, float w);
  // A mat3 uniform from nine doubles, converted to float in storage order. A name the program
  // does not use prints "Can not find variable <name> in program <program>" on the error stream.
  void setMatrix3(const std::string& uniformName, const std::array<double, 9>& matrix,
                  bool transpose);
  // A mat4 uniform from a fixed-function matrix (GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX, ...),
  // with the same message as setMatrix3 for an unknown name.
  void setCurrentMatrix(const std::string& uniformName, GLenum matrix);

  GLuint program() const { return program_; }
  bool isLinked() const { return linked_; }
  const std::string& name() const { return name_; }
  const std::string& log() const { return log_; }

 private:
  GLuint program_ = 0;
  bool combine(const GLuint* shaders, int count, const std::string& name);

  bool linked_ = false;
  std::string name_;
  std::string log_;
};

}  // namespace KVT
