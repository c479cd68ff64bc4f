/*
 * Times a normalised cross-correlation shader on the GPU and turns the time of one drawing into a
 * score. gpuScore gets the shared context ready, fills two test images and passes them to
 * runGpuBenchmark, whose duration goes through scoreFromDuration. The run builds the program,
 * refuses unusable sizes, then times uploads, drawings and read-back with one GpuTimer. That order
 * matters: the drawing samples the uploaded textures and the read-back takes what was drawn. The
 * run needs its context current on the calling thread. Failures come out as false from the run and
 * as -1 from gpuScore.
 */
#include "core/gpu_benchmark.h"

#include "core/framebuffer.h"
#include "core/glsl_program.h"
#include "core/gpu_context.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <vector>

namespace KVT {
namespace {

// Position in -1..1; texture coordinates follow it.
const char* const kRotationVertex = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 0) out vec2 vertexUv;
void main() {
  vertexUv = position.xy * 0.5 + 0.5;
  gl_Position = vec4(position, 1.0);
}
)";

// Passes each triangle on with the coordinates of the second image turned a
// little around the triangle's centre, as a matcher does when it tries a
// rotated window.
const char* const kRotationGeometry = R"(#version 450 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) in vec2 vertexUv[];
layout(location = 0) out vec2 uv;
layout(location = 1) out vec2 rotatedUv;
void main() {
  vec2 centre = (vertexUv[0] + vertexUv[1] + vertexUv[2]) / 3.0;
  const float angle = 0.05;
  mat2 rotation = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
  for (int k = 0; k < 3; ++k) {
    uv = vertexUv[k];
    rotatedUv = centre + rotation * (vertexUv[k] - centre);
    gl_Position = gl_in[k].gl_Position;
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Normalised cross-correlation of the two images over a window of 2
// matching_size + 1 pixels.
const char* const kRotationFragment = R"(#version 450 core
uniform sampler2D image1;
uniform sampler2D image2;
uniform int matching_size;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec2 rotatedUv;
layout(location = 0) out float score;
void main() {
  vec2 texel = 1.0 / vec2(textureSize(image1, 0));
  vec3 sumA = vec3(0.0), sumB = vec3(0.0), sumAA = vec3(0.0), sumBB = vec3(0.0), sumAB = vec3(0.0);
  float count = 0.0;
  for (int dy = -matching_size; dy <= matching_size; ++dy) {
    for (int dx = -matching_size; dx <= matching_size; ++dx) {
      vec2 offset = vec2(dx, dy) * texel;
      vec3 a = texture(image1, uv + offset).rgb;
      vec3 b = texture(image2, rotatedUv + offset).rgb;
      sumA += a; sumB += b; sumAA += a * a; sumBB += b * b; sumAB += a * b;
      count += 1.0;
    }
  }
  vec3 covariance = sumAB - sumA * sumB / count;
  vec3 variance = (sumAA - sumA * sumA / count) * (sumBB - sumB * sumB / count);
  vec3 ncc = covariance / sqrt(max(variance, vec3(1e-12)));
  score = (ncc.r + ncc.g + ncc.b) / 3.0;
}
)";

// Must stay above kWarmUpPasses, because meanAfterWarmUp divides by the difference: 5 - 2 leaves
// three passes in the mean.
constexpr int kPasses = 5;
constexpr int kWarmUpPasses = 2;
// Counted in seconds of the GPU timer, not of the wall clock, so a faster GPU makes more drawings:
// at 10 ms each, about 200.
constexpr double kMinimumDrawingSeconds = 2.0;
// A timer that under-reports would otherwise keep the drawing loop going for ever.
constexpr std::chrono::seconds kDrawingWallLimit{20};

// GPU time between two timestamp queries, in 64-bit nanoseconds (a slow drawing exceeds 32
// bits). Time-elapsed queries would do the same, but the software renderer answers them with 1 ns
// or with its uptime.
class GpuTimer {
 public:
  // Creating and deleting the query names are GL calls, so a timer has to begin and end its life
  // while the context is current.
  GpuTimer() { glGenQueries(2, queries_); }
  ~GpuTimer() { glDeleteQueries(2, queries_); }
  // Queues a timestamp that the GPU records once the commands before it are done; the call itself
  // does not wait for them.
  void start() { glQueryCounter(queries_[0], GL_TIMESTAMP); }
  // Needs a start() before it. Asking for GL_QUERY_RESULT blocks until the GPU has reached the
  // timestamp, so this also waits for the measured work. The next start() reuses the same two
  // queries.
  double stopSeconds() {
    glQueryCounter(queries_[1], GL_TIMESTAMP);
    GLuint64 begin = 0;
    GLuint64 end = 0;
    glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &end);
    // The counts are unsigned, so without the comparison an end before the begin would wrap to a
    // huge time. Equal or reversed stamps give 0; a difference of 34,600,000 ns gives 0.0346.
    return end > begin ? double(end - begin) * 1e-9 : 0.0;
  }

 private:
  GLuint queries_[2] = {0, 0};
};

// Leaves the first kWarmUpPasses times out of the sum and the divisor. Needs more entries than
// that: with exactly two it would divide zero by zero.
double meanAfterWarmUp(const std::vector<double>& times) {
  double sum = 0;
  for (size_t k = kWarmUpPasses; k < times.size(); ++k) sum += times[k];
  return sum / double(times.size() - kWarmUpPasses);
}

// Writes into storage that must already exist at the image's size, since glTexSubImage2D allocates
// nothing. Leaves the texture bound.
void uploadTexture(GLuint texture, const BenchmarkImage& image) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The row length is counted in pixels, not bytes, and lets rows that are longer than the image's
  // width be read from its memory directly.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.rowStride()));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), GL_RGB, GL_FLOAT,
                  image.data());
  // Unpack settings belong to the context, not the texture. Zero goes back to rows as long as the
  // uploaded width, so later uploads do not inherit this stride.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (glGetError() != GL_NO_ERROR) std::cerr << "Failed to transfer texture" << std::endl;
  const GLfloat border[4] = {0, 0, 0, 0};
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  // Has to follow the upload, because the smaller levels are computed from level 0; the minifying
  // filter set below reads them.
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
}

// Two triangles per cell of a c x c grid that covers -1..1 in both axes.
std::vector<float> gridVertices(int cells) {
  std::vector<float> vertices;
  // 18 floats per cell: two triangles of three vertices with three coordinates each.
  vertices.reserve(size_t(cells) * size_t(cells) * 18);
  // Maps grid corners 0..cells to -1..1, so cells must not be zero. With 2 cells the scale is 1
  // and the corners fall on -1, 0 and 1.
  const float scale = 2.0f / float(cells);
  auto add = [&](int x, int y) {
    vertices.push_back(float(x) * scale - 1.0f);
    vertices.push_back(float(y) * scale - 1.0f);
    vertices.push_back(0.0f);
  };
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and run in the same
      // direction, so the cell is covered without a gap and with one winding.
      add(i, j), add(i + 1, j), add(i + 1, j + 1);
      add(i, j), add(i + 1, j + 1), add(i, j + 1);
    }
  return vertices;
}

// Timer queries are core from OpenGL 3.3, so only 3.2 depends on the extensions. The first test
// already rules out majors below 3, which is why the minor can be compared alone.
bool hasTimerQueries(const GPUContext& context) {
  return benchmarkSupportsVersion(context.majorVersion(), context.minorVersion()) &&
         (context.majorVersion() > 3 || context.minorVersion() >= 3 ||
          context.hasExtension("GL_ARB_timer_query") || context.hasExtension("GL_EXT_timer_query"));
}

}  // namespace

std::vector<double> measureRepeatedly(const std::function<double()>& step, double minimumTotal,
                                      std::chrono::steady_clock::duration wallLimit) {
  // A steady clock cannot be set back or forward, so a change of the system time does not shift
  // the limit.
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> times;
  double total = 0;
  // A NaN total fails this comparison and ends the loop after the step that caused it. A minimum
  // of zero or less runs no step and gives an empty list.
  while (total < minimumTotal) {
    times.push_back(step());
    total += times.back();
    // Looked at only between steps, so a long step overruns the limit instead of being cut off.
    // The total is tested again so that a last step that reaches the minimum late is no error.
    if (total < minimumTotal && std::chrono::steady_clock::now() - start >= wallLimit) {
      std::cerr << "Error: The GPU timer measured " << total << " seconds in "
                << std::chrono::duration<double>(wallLimit).count() << " seconds of drawing"
                << std::endl;
      break;
    }
  }
  return times;
}

void makeBenchmarkImages(BenchmarkImage& first, BenchmarkImage& second, int size) {
  first.resize(size, size);
  second.resize(size, size);
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      // Sines and cosines of the pixel indices give the same images on every run with the same
      // size, so scores do not depend on random content.
      first(i, j) = {float(std::sin(double(i + j))), float(std::cos(double(i - j))),
                     float(std::sin(double(i * i + j * j)))};
      second(i, j) = {float(std::sin(double(i + 2 * j))), float(std::cos(double(2 * i - j))),
                      float(std::sin(double(i * i - j * j)))};
    }
  }
}

// Writes duration only at the very end, so a refused run leaves the caller's value alone. The size
// checks come before any buffer or texture is created, which is why those exits have only the
// program to release.
bool runGpuBenchmark(const BenchmarkImage& first, const BenchmarkImage& second, double& duration) {
  GLSLProgram program;
  if (!program.addShader(kRotationVertex, GL_VERTEX_SHADER, "benchmark_rotation_vert",
                         "rotationProgram") ||
      !program.addShader(kRotationGeometry, GL_GEOMETRY_SHADER, "benchmark_rotation_geom",
                         "rotationProgram") ||
      !program.addShader(kRotationFragment, GL_FRAGMENT_SHADER, "benchmark_rotation_frag",
                         "rotationProgram")) {
    std::cout << "some error" << std::endl;
    program.release();
    return false;
  }
  if (!program.linkViaBinary()) {
    std::cout << " Error in linking " << std::endl;
    program.release();
    return false;
  }
  // The first image sets the size of both textures and of the target, so the second has to have
  // the same width and height.
  const int width = first.width();
  const int height = first.height();
  checkGLError(" e001 ");
  // One grid cell per 4 pixels of width, used for both axes: a width of 64 gives 16 x 16 cells,
  // 512 triangles and 1536 vertices, while a width of 3 gives none.
  const int cells = width / 4;
  // The upload can skip memory between rows but not between pixels, hence the demand for an
  // element step of 1.
  if (cells == 0 || height == 0 || first.elementStep() != 1 || second.elementStep() != 1) {
    std::cerr << "Error: Benchmark images must be at least 4 pixels wide and 1 pixel high"
              << std::endl;
    program.release();
    return false;
  }
  // Targets the GPU cannot hold would make a later check end the process.
  GLint maxTexture = 0;
  GLint maxRenderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  // The same width and height serve for the textures and for the renderbuffer, so the smaller
  // limit decides.
  const int limit = std::min(maxTexture, maxRenderbuffer);
  if (width > limit || height > limit) {
    std::cerr << "Error: Benchmark images of " << width << " x " << height
              << " pixels exceed the GPU's limit of " << limit << " pixels" << std::endl;
    program.release();
    return false;
  }

  std::vector<float> vertices = gridVertices(cells);
  const GLsizei vertexCount = GLsizei(vertices.size() / 3);
  GLuint vertexBuffer = 0;
  GLuint renderbuffer = 0;
  GLuint textures[2] = {0, 0};
  glGenBuffers(1, &vertexBuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glGenTextures(2, textures);
  for (GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // A null pointer only reserves the storage. Doing it once here keeps the allocation out of the
    // timed uploads.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, width, height, 0, GL_RGB, GL_FLOAT, nullptr);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // One float channel is enough, as the fragment shader writes a single score per pixel.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_R32F, width, height);

  GpuTimer timer;
  std::vector<double> transferTimes;
  for (int pass = 0; pass < kPasses; ++pass) {
    timer.start();
    // Leaves the coordinates as they were, apart from rounding, while making the CPU pass over the
    // whole array before each transfer.
    for (float& v : vertices) v = v + 1.0f + 0.1f - 1.1f;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    uploadTexture(textures[0], first);
    uploadTexture(textures[1], second);
    transferTimes.push_back(timer.stopSeconds());
  }
  std::cout << "Mean time to init vbo, transfer textures... " << meanAfterWarmUp(transferTimes)
            << " seconds" << std::endl;

  GLuint framebuffer = 0;
  createFramebuffer(framebuffer);
  bindFramebuffer(framebuffer);
  // Stretches the -1..1 grid over the whole target, so the fragment shader runs for its every
  // pixel.
  glViewport(0, 0, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  // Renderbuffer 0 detaches any depth buffer; the drawing goes to the colour attachment alone.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);

  program.setTexture("image2", textures[0], 0);
  program.setTexture("image1", textures[1], 1);
  // A reach of 3 means a window of 7 x 7, so each pixel takes 49 samples from each image.
  program.setUniformInt("matching_size", 3);
  glClearColor(0.0f, 0.2f, 0.0f, 0.0f);
  glClearDepth(1.0);

  const std::vector<double> drawingTimes = measureRepeatedly(
      [&] {
        timer.start();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        program.use();
        glEnableVertexAttribArray(0);
        // The attribute pointer below remembers the buffer bound at the time of that call, so this
        // binding has to come first.
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, vertexCount);
        glDisableVertexAttribArray(0);
        program.unuse();
        glFinish();
        return timer.stopSeconds();
      },
      kMinimumDrawingSeconds, kDrawingWallLimit);
  std::cout << "# drawings = " << drawingTimes.size() << std::endl;
  // Averages the last three drawings, when the GPU has settled, or fewer if there are not so many.
  // The minimum is above zero, so at least one drawing exists and the division is valid. Drawings
  // of 0.5 s give four times, of which the first is dropped.
  const size_t kept = std::min<size_t>(3, drawingTimes.size());
  double sum = 0;
  for (size_t k = drawingTimes.size() - kept; k < drawingTimes.size(); ++k) sum += drawingTimes[k];
  const float drawingTime = float(sum / double(kept));
  std::cout << "Time for each calcul : " << drawingTime << " seconds " << std::endl;

  std::vector<float> readBack(size_t(width) * size_t(height));
  std::vector<double> readTimes;
  for (int pass = 0; pass < kPasses; ++pass) {
    timer.start();
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Takes only the red channel, so one float per pixel fills readBack exactly.
    glReadPixels(0, 0, width, height, GL_RED, GL_FLOAT, readBack.data());
    glFinish();
    readTimes.push_back(timer.stopSeconds());
  }
  const double readTime = meanAfterWarmUp(readTimes);
  std::cout << "Time to read buffer: " << readTime << " seconds" << std::endl;

  // Only the drawing counts in the score.
  const double weights[3] = {0, 1, 0};
  std::cout << "Coefficient of times: texture creation, calcul, read texture : " << weights[0]
            << " " << weights[1] << " " << weights[2] << std::endl;
  // With weights 0, 1 and 0 this comes down to drawingTime; the other two times are only printed.
  duration = (weights[0] * meanAfterWarmUp(transferTimes) + weights[1] * drawingTime +
              weights[2] * readTime) /
             (weights[0] + weights[1] + weights[2]);
  std::cout << "duration = " << duration << std::endl;

  unbindFramebuffer();
  glDeleteBuffers(1, &vertexBuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteTextures(2, textures);
  deleteFramebuffer(framebuffer);
  program.release();
  return true;
}

// Adding 0.5 before the floor rounds to the nearest tenth: 0.289 s gives 11.97, then 119.7, then
// 120, and so 12.0. The negated comparison also catches NaN, which a plain test for zero or less
// would let through.
float scoreFromDuration(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return -1.0f;
  // 1 / 0.289: a drawing of 34.6 ms scores 100.
  return float(std::floor(3.4602076124567476 / seconds * 10 + 0.5) * 0.1);
}

bool benchmarkSupportsVersion(int major, int minor) {
  return major > 3 || (major == 3 && minor >= 2);
}

float gpuScore(int size) {
  GPUContext& context = GPUContext::instance();
  if (!context.initialize()) return -1.0f;
  if (!benchmarkSupportsVersion(context.majorVersion(), context.minorVersion())) return -1.0f;
  // initialize() returns at once when the context already exists, so it may not be current on this
  // thread; the GL calls that follow need it to be.
  if (!context.makeCurrent()) return -1.0f;
  if (!hasTimerQueries(context)) {
    std::cerr << "Error: The graphics driver cannot time GPU work" << std::endl;
    return -1.0f;
  }
  // Tested before the images are filled, so a zero or negative size never reaches resize.
  if (size < 4) {
    std::cerr << "Error: Benchmark images must be at least 4 pixels wide and 1 pixel high"
              << std::endl;
    return -1.0f;
  }
  BenchmarkImage first;
  BenchmarkImage second;
  try {
    makeBenchmarkImages(first, second, size);
  } catch (const std::exception&) {
    std::cerr << "Error: Not enough memory for benchmark images of " << size << " x " << size
              << " pixels" << std::endl;
    return -1.0f;
  }
  double duration = 0;
  // Turns a GL error thrown during the run into the same -1 as the other failures, so that callers
  // have one value to test.
  try {
    if (!runGpuBenchmark(first, second, duration)) return -1.0f;
  } catch (const GLError&) {
    return -1.0f;  // checkGLError printed it
  }
  return scoreFromDuration(duration);
}

}  // namespace KVT
