#pragma once

#include "core/image.h"

#include <chrono>
#include <functional>
#include <vector>

namespace KVT {

using BenchmarkImage = Image<RGB<float>>;

// Two size x size test images of smooth float patterns.
void makeBenchmarkImages(BenchmarkImage& first, BenchmarkImage& second, int size);

// Draws a matching program over the images on the GPU of the current context and gives the GPU
// time of one drawing in seconds. Prints its measures on the standard output.
bool runGpuBenchmark(const BenchmarkImage& first, const BenchmarkImage& second, double& duration);

// Runs a measured step until the seconds it returns add up to `minimumTotal`, or until `wallLimit`
// has passed with less (a timer that under-reports; an error line says so). Gives every time.
std::vector<double> measureRepeatedly(const std::function<double()>& step, double minimumTotal,
                                      std::chrono::steady_clock::duration wallLimit);

// The score of a drawing time: 100 for 34.6 ms, inversely proportional, one decimal; -1 for a
// time that is not a positive finite number.
float scoreFromDuration(double seconds);

// Whether the benchmark can run on an OpenGL version.
bool benchmarkSupportsVersion(int major, int minor);

// The benchmark score of this machine's GPU with images of the given size (2048 in the desktop
// program), or -1 when there is no usable context or the benchmark fails.
float gpuScore(int size);

}  // namespace KVT
