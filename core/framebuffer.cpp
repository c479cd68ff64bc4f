/*
 * Thin wrappers around OpenGL framebuffer objects, for use on a thread with a current context. The
 * create, bind, unbind and delete calls only print an error to stderr, so the caller does not
 * learn of it; the completeness check alone returns a result.
 */
#include "core/framebuffer.h"

#include <iostream>

namespace KVT {
namespace {

// glGetError hands out a recorded error and clears it, so one still pending from an earlier GL
// call is printed under this message.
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

// Judges whichever framebuffer is bound to GL_FRAMEBUFFER, so bind it and attach its images first.
bool checkFramebufferStatus() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // Stays in place for a status without a case below, including the 0 that GL returns when the
  // query itself fails.
  const char* message = "Framebuffer unknown error";
  switch (status) {
    case GL_FRAMEBUFFER_COMPLETE:
      return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      message = "Framebuffer incomplete, incomplete attachment";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      message = "Framebuffer incomplete, missing attachment";
      break;
    case 0x8CD9:  // GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS of the extension era
      message = "Framebuffer incomplete, attached images must have same dimensions";
      break;
    case 0x8CDA:  // GL_FRAMEBUFFER_INCOMPLETE_FORMATS of the extension era
      message = "Framebuffer incomplete, attached images must have same format";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      message = "Framebuffer incomplete, missing draw buffer";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      message = "Framebuffer incomplete, missing read buffer";
      break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
      message = "Unsupported framebuffer format";
      break;
    default:
      break;
  }
  std::cout << message << std::endl;
  return false;
}

void unbindFramebuffer() {
  // Name 0 selects the default framebuffer again.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  reportGLError("Failed to unbind FBO");
}

}  // namespace KVT
