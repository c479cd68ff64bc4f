#include "core/glsl_program.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace KVT {
namespace {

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

void checkGLError(const std::string& context) {
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(code));
  std::cerr << context << ": GL error 0x" << digits << " : ";
  if (const char* name = glErrorName(code)) std::cerr << name;
  std::cerr << std::endl;
  std::exit(1);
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
  glDeleteProgram(program_);
  program_ = reloaded;
  return true;
}

void GLSLProgram::release() {
  glDeleteProgram(program_);
  program_ = 0;
  linked_ = false;
  log_.clear();
  name_.clear();
}

GLint GLSLProgram::uniformLocation(const std::string& uniformName) {
  const GLint location = glGetUniformLocation(program_, uniformName.c_str());
  checkGLError("getUniformLocation in variable " + uniformName + " in program " + name_);
  return location;
}

void GLSLProgram::use() {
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
  glActiveTexture(GL_TEXTURE0 + GLenum(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  use();
  glUniform1i(location, unit);
  checkGLError("setTexture in " + name_);
  unuse();
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace KVT
