// The worker's image and numeric primitives beside their references, one thread, in one run on
// a surveyed photo: block reduction beside OpenCV's area resize, the recursive Gaussian beside
// OpenCV's Gaussian blur, resampling beside blur plus linear resize, undistortion beside remap
// with precomputed maps and beside the reference's own map building plus remap, and the 3x3 eigen
// solver beside Eigen's. Prints each time, the ratio ours / reference and the peak memory.
#include <sys/resource.h>
#include <time.h>

#include <Eigen/Eigenvalues>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>
#include <random>

#include <omp.h>

#include "data/grey_image.h"
#include "data/image_file.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/symmetric_eigen3.h"
#include "testing/datasets.h"

namespace {

// The fastest of `repeats` runs in processor time of the calling thread (both sides run on one
// thread), so that other work on a shared machine does not enter the figures.
double millisecondsPerRun(const std::function<void()>& run, int repeats) {
  const auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
  };
  run();  // warm-up
  double best = 0;
  for (int i = 0; i < repeats; ++i) {
    const double start = now();
    run();
    const double elapsed = now() - start;
    if (i == 0 || elapsed < best) best = elapsed;
  }
  return best;
}

void report(const char* name, double ours, double reference) {
  std::printf("%-28s ours %9.3f ms  reference %9.3f ms  ratio %.2f\n", name, ours, reference,
              ours / reference);
}

}  // namespace

int main() {
  cv::setNumThreads(1);
  omp_set_num_threads(1);
  const auto datasets = lvx::testing::datasetsDir();
  KVT::RgbImage photo;
  if (!datasets || !KVT::loadImage(photo, *datasets / "herz-jesus-p8/images/0000.jpg")) {
    std::printf("skipped: the shared photo sets are absent\n");
    return 0;
  }
  const int w = photo.width(), h = photo.height();
  cv::Mat mat(h, w, CV_8UC3, photo.data());
  std::printf("photo %dx%d\n", w, h);

  report("box reduction by 2", millisecondsPerRun([&] { KVT::reduceImage(photo, 2); }, 5),
         millisecondsPerRun(
             [&] {
               cv::Mat out;
               cv::resize(mat, out, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
             },
             5));

  KVT::Image<float> plane(w, h);
  for (int i = 0; i < w * h; ++i) plane.data()[i] = photo.data()[i].g;
  cv::Mat planeMat(h, w, CV_32F, plane.data());
  report("Gaussian sigma 2 (x and y)",
         millisecondsPerRun(
             [&] {
               KVT::Image<float> copy(w, h);
               std::copy(plane.data(), plane.data() + size_t(w) * h, copy.data());
               copy.dericheFilter(2.0f, 0, 0, true);
               copy.dericheFilter(2.0f, 0, 1, true);
             },
             5),
         millisecondsPerRun(
             [&] {
               cv::Mat out;
               cv::GaussianBlur(planeMat, out, cv::Size(0, 0), 2.0, 2.0, cv::BORDER_REPLICATE);
             },
             3));

  report("resize to 1/3", millisecondsPerRun([&] { KVT::resized(photo, w / 3, h / 3, false); }, 5),
         millisecondsPerRun(
             [&] {
               cv::Mat blurred, out;
               const double sigma = (std::sqrt(3.0) - 0.9) * 1.5;
               cv::GaussianBlur(mat, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
               cv::resize(blurred, out, cv::Size(w / 3, h / 3), 0, 0, cv::INTER_LINEAR);
             },
             5));

  KVT::CameraIntrinsics camera;
  camera.width = w;
  camera.height = h;
  camera.focalLength = 0.9 * w;
  camera.principalPoint = {w / 2.0, h / 2.0};
  camera.distortion.K1 = -0.08;
  camera.distortion.K2 = 0.02;
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      const KVT::Vec2 s = camera.normalizedToPixel(
          camera.distortNormalized(camera.pixelToNormalized({double(u), double(v)})));
      mapX.at<float>(v, u) = float(s[0]);
      mapY.at<float>(v, u) = float(s[1]);
    }
  const double undistortion = millisecondsPerRun(
      [&] {
        KVT::undistortImage(camera, photo, {0, 0, 0});
      },
      5);
  report("undistortion", undistortion,
         millisecondsPerRun(
             [&] {
               cv::Mat out;
               cv::remap(mat, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
             },
             5));

  // The same work on both sides: the lens model evaluated for every pixel, then the resampling
  // (the radial model without tangential terms is the reference's own).
  const cv::Mat k = (cv::Mat_<double>(3, 3) << camera.focalLength, 0, camera.principalPoint[0], 0,
                     camera.focalLength, camera.principalPoint[1], 0, 0, 1);
  const cv::Mat coefficients = (cv::Mat_<double>(1, 5) << camera.distortion.K1,
                                camera.distortion.K2, 0, 0, camera.distortion.K3);
  report("undistortion with its maps", undistortion,
         millisecondsPerRun(
             [&] {
               cv::Mat x, y, out;
               cv::initUndistortRectifyMap(k, coefficients, cv::Mat(), k, cv::Size(w, h), CV_32FC1,
                                           x, y);
               cv::remap(mat, out, x, y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
             },
             5));

  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<std::array<double, 9>> matrices(100000);
  for (auto& m : matrices)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) m[3 * i + j] = m[3 * j + i] = unit(random);
  double sink = 0;
  report("symmetric 3x3 eigen x100000",
         millisecondsPerRun(
             [&] {
               std::array<double, 9> vectors;
               std::array<double, 3> values;
               for (const auto& m : matrices) {
                 KVT::symmetricEigen3(m, vectors, values);
                 sink += values[0];
               }
             },
             5),
         millisecondsPerRun(
             [&] {
               for (const auto& m : matrices) {
                 const Eigen::Matrix3d a = Eigen::Map<const Eigen::Matrix3d>(m.data());
                 const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(a);
                 sink += solver.eigenvalues()[2];
               }
             },
             3));
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %.1f MB (checksum %g)\n", usage.ru_maxrss / 1024.0, sink);
  return 0;
}
