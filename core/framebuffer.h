#pragma once

#include <epoxy/gl.h>

namespace KVT {

// Framebuffer object helpers. Each reports an OpenGL error found after its call on the error
// stream and goes on.
void createFramebuffer(GLuint& framebuffer);
void deleteFramebuffer(GLuint framebuffer);
void bindFramebuffer(GLuint framebuffer);
void unbindFramebuffer();

// Whether the bound framebuffer (GL_FRAMEBUFFER) is complete; otherwise prints what is wrong as
// one line on the standard output and returns false.
bool checkFramebufferStatus();

}  // namespace KVT
