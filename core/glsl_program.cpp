/*
 * Builds GLSL programs from shader source or compiled shader ids and sets their uniforms, on the
 * OpenGL context current in the calling thread. Sources pass through compileShader; addShader then
 * attaches them one by one until link or linkViaBinary is called, while the combine functions
 * attach one to three ids to a fresh program and link at once. A setter that finds its uniform
 * binds the program, writes and unbinds, which leaves program 0 current. Failed compiles and links
 * print and return false, whereas GL errors leave as exceptions from checkGLError.
 */
#include "core/glsl_program.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace KVT {
namespace {

// Returns null for a code outside the table; checkGLError then ends its line after the number.
const char* glErrorName(GLenum code) {
  switch (code) {
    case 0x0500:
      return "GL_INVALID_ENUM";
    case 0x0501:
      return "GL_INVALID_VALUE";
    case 0x0502:
      return "GL_INVALID_OPERATION";
    case 0x0503:
      return "GL_STACK_OVERFLOW";
    case 0x0504:
      return "GL_STACK_UNDERFLOW";
    case 0x0505:
      return "GL_OUT_OF_MEMORY";
    case 0x0506:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x8031:
      return "GL_TABLE_TOO_LARGE";
    default:
      return nullptr;
  }
}

std::string infoLog(GLuint object, bool isProgram) {
  GLint length = 0;
  if (isProgram)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  // The length GL reports counts the terminating zero and `written` does not, so the resize below
  // drops it: a five-character log has length 6 and written 5.
  std::string text(size_t(length), '\0');
  GLsizei written = 0;
  if (isProgram)
    glGetProgramInfoLog(object, length, &written, text.data());
  else
    glGetShaderInfoLog(object, length, &written, text.data());
  text.resize(size_t(std::max(written, 0)));
  return text;
}

}  // namespace

std::string glErrorCodeText(GLenum code) {
  // Two characters for 0x, 16 digits and the terminating zero make 19. Code 0x0502 gives
  // 0x0000000000000502.
  char digits[19];
  std::snprintf(digits, sizeof digits, "0x%016llX", static_cast<unsigned long long>(code));
  return digits;
}

void checkGLError(const std::string& context) {
  // glGetError clears the flag it returns, so the next check does not report the same error again.
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return;
  std::string line = context + ": GL error " + glErrorCodeText(code) + " : ";
  if (const char* name = glErrorName(code)) line += name;
  std::cerr << line << std::endl;
  throw GLError(line);
}

bool GLSLShader::compile(const std::string& source, const std::string& name) {
  name_ = name;
  return compileShader(id_, type_, source, name, log_);
}

bool compileShader(GLuint& shader, GLenum type, const std::string& source,
                   const std::string& shaderName, std::string& log) {
  shader = glCreateShader(type);
  if (shader == 0) checkGLError(shaderName + " glCreateShader");
  const char* text = source.c_str();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  checkGLError(shaderName + " glShaderSource");
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  const std::string report = infoLog(shader, false);
  if (status == GL_TRUE) {
    // An empty report leaves `log` as it was, so it can still hold the text of an earlier shader.
    if (!report.empty()) log = report;
    return true;
  }
  std::cerr << "shader " << shaderName << ": compilation failed" << std::endl;
  if (report.empty()) {
    std::cerr << "No report " << std::endl;
  } else {
    log = report;
    std::cerr << " log size = " << report.size() << std::endl;
    std::cerr << "<Error>" << report << " </Error>" << std::endl;
  }
  // The report is read before this because it goes with the shader. The zero tells the caller that
  // no shader is left to delete.
  glDeleteShader(shader);
  shader = 0;
  return false;
}

bool GLSLProgram::addShader(const std::string& source, GLenum type, const std::string& shaderName,
                            const std::string& programName) {
  GLuint shader = 0;
  if (!compileShader(shader, type, source, shaderName, log_)) return false;
  if (program_ == 0) {
    program_ = glCreateProgram();
    if (program_ == 0) {
      std::cerr << "Can not create a GLSL program " << programName << std::endl;
      // Deleted before the check, which throws when an error is pending and would skip the
      // deletion.
      glDeleteShader(shader);
      checkGLError("glCreateProgram");
      return false;
    }
    name_ = programName;
  }
  glAttachShader(program_, shader);
  checkGLError("glAttachShader");
  // Flagged for deletion; it lives as long as it stays attached.
  glDeleteShader(shader);
  return true;
}

bool GLSLProgram::link() {
  glLinkProgram(program_);
  GLint status = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  if (status == GL_TRUE) {
    linked_ = true;
    return true;
  }
  std::cerr << "Can not link shader program " << name_ << std::endl;
  const std::string report = infoLog(program_, true);
  if (report.empty()) return false;
  log_ = report;
  std::cerr << " log size = " << report.size() << std::endl;
  std::cerr << "<Error>" << report << " </Error>" << std::endl;
  return false;
}

bool GLSLProgram::linkViaBinary() {
  // The hint acts on the next link, so it has to be set before link().
  glProgramParameteri(program_, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  if (!link()) return false;
  GLint length = 0;
  glGetProgramiv(program_, GL_PROGRAM_BINARY_LENGTH, &length);
  // A driver without binary formats returns no binary: the linked program serves as it is.
  if (length <= 0) return true;
  std::vector<char> binary(static_cast<size_t>(length));
  GLenum format = 0;
  GLsizei written = 0;
  glGetProgramBinary(program_, length, &written, &format, binary.data());
  // Read directly and not through checkGLError: an error from fetching the binary is dropped here,
  // and the program linked above stays in use.
  if (glGetError() != GL_NO_ERROR || written <= 0) return true;

  const GLuint reloaded = glCreateProgram();
  if (reloaded == 0) return true;
  glProgramBinary(reloaded, format, binary.data(), written);
  GLint status = GL_FALSE;
  glGetProgramiv(reloaded, GL_LINK_STATUS, &status);
  if (glGetError() != GL_NO_ERROR || status != GL_TRUE) {
    glDeleteProgram(reloaded);
    return true;
  }
  // The old program goes only once the copy has loaded. Its id changes, so one taken from
  // program() earlier is no longer valid, and uniform values set before this call are lost.
  // linked_ is already true from link().
  glDeleteProgram(program_);
  program_ = reloaded;
  return true;
}

bool GLSLProgram::createProgram() {
  if (program_ != 0) {
    // With the state reset first, a failure below leaves an empty object and not one that still
    // reports the old link. name_ stays, because the message below prints it.
    glDeleteProgram(program_);
    program_ = 0;
    linked_ = false;
    log_.clear();
  }
  program_ = glCreateProgram();
  if (program_ != 0) return true;
  std::cerr << "Can not create a GLSL program " << name_ << std::endl;
  checkGLError("createProgram ");
  return false;
}

bool GLSLProgram::combine(const GLuint* shaders, int count, const std::string& name) {
  const std::string number = std::to_string(count);
  // Every id is tested before any GL call, and the first zero prints the whole set: ids 5 and 0
  // give shader1=5, shader2=0.
  for (int i = 0; i < count; ++i) {
    if (shaders[i] != 0) continue;
    std::cerr << "combineShader" << number << " in " << name << ": shader1=" << shaders[0];
    if (count > 1) std::cerr << ", shader2=" << shaders[1];
    if (count > 2) std::cerr << ", shader3=" << shaders[2];
    std::cerr << std::endl;
    return false;
  }
  // Set before createProgram so that its failure message carries the new name.
  name_ = name;
  if (!createProgram()) return false;
  for (int i = 0; i < count; ++i) glAttachShader(program_, shaders[i]);
  checkGLError("combineShaders" + number);
  return linkViaBinary();
}

bool GLSLProgram::combineShaders1(GLuint shader, const std::string& name) {
  return combine(&shader, 1, name);
}

bool GLSLProgram::combineShaders2(GLuint shader1, GLuint shader2, const std::string& name) {
  const GLuint shaders[] = {shader1, shader2};
  return combine(shaders, 2, name);
}

bool GLSLProgram::combineShaders3(GLuint shader1, GLuint shader2, GLuint shader3,
                                  const std::string& name) {
  const GLuint shaders[] = {shader1, shader2, shader3};
  return combine(shaders, 3, name);
}

bool GLSLProgram::combineShaders1(GLSLShader& shader, const std::string& name) {
  // take() empties the record even when combine then refuses, so the record needs a new compile
  // before it can be used again. The GLuint it returns selects the other overload.
  return combineShaders1(shader.take(), name);
}

bool GLSLProgram::combineShaders2(GLSLShader& shader1, GLSLShader& shader2,
                                  const std::string& name) {
  return combineShaders2(shader1.take(), shader2.take(), name);
}

bool GLSLProgram::combineShaders3(GLSLShader& shader1, GLSLShader& shader2, GLSLShader& shader3,
                                  const std::string& name) {
  return combineShaders3(shader1.take(), shader2.take(), shader3.take(), name);
}

// The class has no destructor that frees the program, so the owner calls this while the context is
// current. GL ignores id 0, so an empty or already released object is accepted.
void GLSLProgram::release() {
  glDeleteProgram(program_);
  program_ = 0;
  linked_ = false;
  log_.clear();
  name_.clear();
}

GLint GLSLProgram::uniformLocation(const std::string& uniformName) {
  // GL answers -1 for a name that is not an active uniform and raises no error. A program that is
  // not linked does raise one, and the check throws.
  const GLint location = glGetUniformLocation(program_, uniformName.c_str());
  checkGLError("getUniformLocation in variable " + uniformName + " in program " + name_);
  return location;
}

void GLSLProgram::use() {
  // Catches an error left by earlier code, which would otherwise be blamed on glUseProgram.
  checkGLError("before_glUseProgram in " + name_);
  glUseProgram(program_);
  checkGLError("glUseProgram in " + name_);
}

void GLSLProgram::unuse() { glUseProgram(0); }

void GLSLProgram::setUniformInt(const std::string& uniformName, GLint value) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) return;
  use();
  glUniform1i(location, value);
  unuse();
}

void GLSLProgram::setTexture(const std::string& samplerName, GLuint texture, int unit) {
  const GLint location = uniformLocation(samplerName);
  if (location < 0) return;
  // For unit 3 the texture is bound at GL_TEXTURE3 and the sampler is set to the plain number 3.
  // The texture stays bound there for later draws; only the active unit returns to 0.
  glActiveTexture(GL_TEXTURE0 + GLenum(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  use();
  glUniform1i(location, unit);
  checkGLError("setTexture in " + name_);
  unuse();
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace KVT

namespace KVT {

void GLSLProgram::setUniformf_1(const std::string& uniformName, float x) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) return;
  use();
  checkGLError("setUniformf_1: use() in name " + uniformName + " in " + name_);
  glUniform1f(location, x);
  checkGLError("setUniformf_1 in name " + uniformName + " in " + name_);
  unuse();
}

void GLSLProgram::setUniformf_2(const std::string& uniformName, float x, float y) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) return;
  use();
  glUniform2f(location, x, y);
  checkGLError("setUniformf_2 in name " + uniformName + " in " + name_);
  unuse();
}

void GLSLProgram::setUniformf_3(const std::string& uniformName, float x, float y, float z) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) return;
  use();
  glUniform3f(location, x, y, z);
  checkGLError("setUniformf_3 in name " + uniformName + " in " + name_);
  unuse();
}

void GLSLProgram::setUniformf_4(const std::string& uniformName, float x, float y, float z,
                                float w) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) return;
  use();
  glUniform4f(location, x, y, z, w);
  checkGLError("setUniformf_4 in name " + uniformName + " in " + name_);
  unuse();
}

void GLSLProgram::setMatrix3(const std::string& uniformName, const std::array<double, 9>& matrix,
                             bool transpose) {
  float values[9];
  for (int i = 0; i < 9; ++i) values[i] = static_cast<float>(matrix[i]);
  const GLint location = uniformLocation(uniformName);
  if (location < 0) {
    std::cerr << "Can not find variable " << uniformName << " in program " << name_ << std::endl;
    return;
  }
  use();
  // GL reads the nine floats column by column unless told to transpose: for 1 to 9 the first
  // column is 1, 2, 3, and with transpose those three become the first row.
  glUniformMatrix3fv(location, 1, transpose ? GL_TRUE : GL_FALSE, values);
  checkGLError("setMatrix3 in " + name_);
  unuse();
}

void GLSLProgram::setCurrentMatrix(const std::string& uniformName, GLenum matrix) {
  const GLint location = uniformLocation(uniformName);
  if (location < 0) {
    std::cerr << "Can not find variable " << uniformName << " in program " << name_ << std::endl;
    return;
  }
  float values[16];
  // Copies the matrix as it stands now; later changes to it reach the uniform only through another
  // call. `matrix` must name a state of at most 16 values, the size of the buffer.
  glGetFloatv(matrix, values);
  checkGLError("glGetFloatv in setCurrentMatrix in " + name_);
  use();
  glUniformMatrix4fv(location, 1, GL_FALSE, values);
  checkGLError("setCurrentMatrix in " + name_);
  unuse();
}

}  // namespace KVT
