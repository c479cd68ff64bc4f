#include "core/framebuffer.h"

#include <iostream>

namespace KVT {
namespace {

void reportGLError(const char* failure) {
  const GLenum code = glGetError();
  if (code != GL_NO_ERROR)
    std::cerr << failure << ": GL error: " << static_cast<unsigned>(code) << std::endl;
}

}  // namespace

void createFramebuffer(GLuint& framebuffer) {
  glGenFramebuffers(1, &framebuffer);
  reportGLError("Failed to init FBO");
}

void deleteFramebuffer(GLuint framebuffer) {
  glDeleteFramebuffers(1, &framebuffer);
  reportGLError("Failed to destroy FBO");
}

void bindFramebuffer(GLuint framebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  reportGLError("Failed to bind FBO");
}

void unbindFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  reportGLError("Failed to unbind FBO");
}

}  // namespace KVT
