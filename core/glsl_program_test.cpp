#include "core/glsl_program.h"

#include "core/framebuffer.h"
#include "core/gpu_context.h"
#include "testing/software_gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include "testing/capture.h"

namespace {

using lvx::testing::Quiet;

const char* const kVertexSource = R"(#version 450 core
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

// Each pixel: the source texel times "scale" plus the pixel's column.
const char* const kFragmentSource = R"(#version 450 core
uniform sampler2D source;
uniform int scale;
layout(location = 0) out vec4 color;
void main() {
  float texel = texelFetch(source, ivec2(gl_FragCoord.xy), 0).r;
  color = vec4(texel * float(scale) + floor(gl_FragCoord.x), 0.0, 0.0, 1.0);
}
)";

constexpr int kWidth = 8;
constexpr int kHeight = 4;

bool buildProgram(KVT::GLSLProgram& program, bool viaBinary) {
  if (!program.addShader(kVertexSource, GL_VERTEX_SHADER, "test_vert", "testProgram")) return false;
  if (!program.addShader(kFragmentSource, GL_FRAGMENT_SHADER, "test_frag", "ignored")) return false;
  return viaBinary ? program.linkViaBinary() : program.link();
}

// Draws the program over a float framebuffer of kWidth x kHeight; the source texture holds
// x + 10 y at each pixel. Returns the red channel read back, rows from the bottom.
std::vector<float> drawAndRead(KVT::GLSLProgram& program, int scale) {
  std::vector<float> source(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) source[y * kWidth + x] = float(x + 10 * y);
  GLuint textures[2];
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kWidth, kHeight, 0, GL_RED, GL_FLOAT, source.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kWidth, kHeight, 0, GL_RED, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  GLuint framebuffer = 0;
  KVT::createFramebuffer(framebuffer);
  KVT::bindFramebuffer(framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  glViewport(0, 0, kWidth, kHeight);

  program.setTexture("source", textures[0], 2);
  program.setUniformInt("scale", scale);

  const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  program.use();
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glDisableVertexAttribArray(0);
  program.unuse();

  std::vector<float> result(kWidth * kHeight, -1.f);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, kWidth, kHeight, GL_RED, GL_FLOAT, result.data());
  KVT::checkGLError("test draw");

  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(2, textures);
  return result;
}

bool drawsExpectedValues(KVT::GLSLProgram& program, int scale) {
  const std::vector<float> values = drawAndRead(program, scale);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (values[y * kWidth + x] != float((x + 10 * y) * scale + x)) return false;
  return true;
}

class GLSLProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  }
};

TEST_F(GLSLProgramTest, DrawsIntoAFloatFramebuffer) {
  for (bool viaBinary : {false, true}) {
    SCOPED_TRACE(viaBinary ? "via binary" : "linked");
    KVT::GLSLProgram program;
    Quiet quiet;
    ASSERT_TRUE(buildProgram(program, viaBinary));
    EXPECT_EQ(program.name(), "testProgram");
    EXPECT_TRUE(program.isLinked());
    EXPECT_TRUE(drawsExpectedValues(program, 3));
    EXPECT_EQ(quiet.finish(), "");
    program.release();
    EXPECT_EQ(program.program(), 0u);
    EXPECT_FALSE(program.isLinked());
    EXPECT_EQ(program.name(), "");
  }
}

TEST_F(GLSLProgramTest, SettersLeaveNoProgramAndUnitZero) {
  KVT::GLSLProgram program;
  ASSERT_TRUE(buildProgram(program, false));
  GLuint texture = 0;
  glGenTextures(1, &texture);
  Quiet quiet;
  program.setTexture("source", texture, 3);
  // Names the program does not use change nothing.
  program.setUniformInt("absent", 7);
  program.setTexture("absentSampler", 0, 5);
  program.setUniformInt("scale", 4);
  program.setUniformInt("absent", 9);
  EXPECT_EQ(quiet.finish(), "");

  GLint value = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(GLuint(value), texture);
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(value, 0);
  glActiveTexture(GL_TEXTURE0);
  glGetUniformiv(program.program(), program.uniformLocation("scale"), &value);
  EXPECT_EQ(value, 4);
  glGetUniformiv(program.program(), program.uniformLocation("source"), &value);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(program.uniformLocation("absent"), -1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteTextures(1, &texture);
  program.release();
}

TEST_F(GLSLProgramTest, CompileAndLinkFailuresKeepTheDriverLog) {
  KVT::GLSLProgram program;
  Quiet quiet;
  EXPECT_FALSE(program.addShader("#version 450 core\nvoid main() { undefined_call(); }\n",
                                 GL_FRAGMENT_SHADER, "broken_frag", "brokenProgram"));
  std::string err = quiet.finish();
  EXPECT_EQ(err.rfind("shader broken_frag: compilation failed\n log size = ", 0), 0u) << err;
  EXPECT_NE(err.find("<Error>"), std::string::npos);
  EXPECT_NE(err.find(" </Error>\n"), std::string::npos);
  EXPECT_FALSE(program.log().empty());
  EXPECT_EQ(program.program(), 0u) << "a failed first shader creates no program";

  // Declared but defined nowhere: only the link sees it.
  const char* reader =
      "#version 450 core\nfloat undefinedHelper();\nlayout(location = 0) out vec4 c;\n"
      "void main() { c = vec4(undefinedHelper()); }\n";
  ASSERT_TRUE(program.addShader(kVertexSource, GL_VERTEX_SHADER, "v", "unlinkable"));
  ASSERT_TRUE(program.addShader(reader, GL_FRAGMENT_SHADER, "f", "unlinkable"));
  Quiet quiet2;
  EXPECT_FALSE(program.linkViaBinary());
  err = quiet2.finish();
  EXPECT_EQ(err.rfind("Can not link shader program unlinkable\n", 0), 0u) << err;
  EXPECT_FALSE(program.isLinked());
  EXPECT_NE(program.log().find("undefinedHelper"), std::string::npos) << program.log();
  program.release();
  EXPECT_EQ(program.log(), "");
}

TEST_F(GLSLProgramTest, FramebufferFunctionsReportPendingErrorsAndGoOn) {
  glEndQuery(GL_TIME_ELAPSED);  // GL_INVALID_OPERATION, 1282
  GLuint framebuffer = 0;
  Quiet quiet;
  KVT::createFramebuffer(framebuffer);
  KVT::bindFramebuffer(framebuffer);
  glUseProgram(0xFFFFFF);  // GL_INVALID_VALUE, 1281
  KVT::unbindFramebuffer();
  KVT::deleteFramebuffer(framebuffer);
  EXPECT_EQ(quiet.finish(),
            "Failed to init FBO: GL error: 1282\nFailed to unbind FBO: GL error: 1281\n");
  EXPECT_NE(framebuffer, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Fatal checks and driver settings need a process of their own.
class GLSLProgramProcess : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GLSLProgramProcess, PendingErrorEndsTheProcess) {
  EXPECT_EXIT(
      {
        if (!KVT::GPUContext::instance().initialize()) std::exit(2);
        glEndQuery(GL_TIME_ELAPSED);
        KVT::checkGLError(" e001 ");
        std::exit(3);
      },
      testing::ExitedWithCode(1), "^ e001 : GL error 0x0000000000000502 : GL_INVALID_OPERATION\n$");
  EXPECT_EXIT(
      {
        if (!KVT::GPUContext::instance().initialize()) std::exit(2);
        KVT::GLSLProgram program;
        if (!buildProgram(program, false)) std::exit(3);
        KVT::checkGLError("clean");
        glUseProgram(0xFFFFFF);
        program.use();
        std::exit(4);
      },
      testing::ExitedWithCode(1),
      "^before_glUseProgram in testProgram: GL error 0x0000000000000501 : GL_INVALID_VALUE\n$");
}

TEST_F(GLSLProgramProcess, DriverWithoutBinariesKeepsTheLinkedProgram) {
  EXPECT_EXIT(
      {
        // Mesa offers no program binary format without its shader cache.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        if (!KVT::GPUContext::instance().initialize()) std::exit(2);
        GLint formats = -1;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        if (formats != 0) std::exit(3);
        KVT::GLSLProgram program;
        if (!buildProgram(program, true) || !program.isLinked()) std::exit(4);
        std::exit(drawsExpectedValues(program, 2) ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
