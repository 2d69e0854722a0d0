/*
 * Runs a prepared model over a CV_64FC3 image row by row, in blocks of at most kEvaluationBlock
 * triples. The curve of each block goes into a stack buffer, and the mix then writes the result
 * row. mix_all completes a vector kernel by sending the leftover triples through it again in a
 * padded buffer.
 */
#include "calibration/model_evaluation.hpp"

#include <algorithm>

#include "calibration/mix_kernel.hpp"

namespace spectrova::detail {

cv::Mat evaluate(const PreparedModel& model, const cv::Mat& image) {
  alignas(64) double curved[3 * kEvaluationBlock];
  cv::Mat result(image.rows, image.cols, CV_64FC3);
  const std::size_t count = static_cast<std::size_t>(image.cols);
  for (int y = 0; y < image.rows; ++y) {
    const double* in = image.ptr<double>(y);
    double* out = result.ptr<double>(y);
    for (std::size_t start = 0; start < count; start += kEvaluationBlock) {
      const std::size_t n = std::min(kEvaluationBlock, count - start);
      // 3 * n values, because the curve works on single channel values while the mix works on
      // triples.
      model.curve(in + 3 * start, curved, 3 * n);
      model.mix(curved, out + 3 * start, n);
    }
  }
  return result;
}

void mix_all(MixKernel kernel, const double* matrix, const double* curved, double* out,
             std::size_t count) {
  const std::size_t done = kernel(curved, matrix, out, count);
  if (done == count) return;
  // Every build's vector holds at most 8 doubles, so 16 triples are always a
  // whole number of vectors.
  constexpr std::size_t kPadded = 16;
  alignas(64) double in_tail[3 * kPadded];
  alignas(64) double out_tail[3 * kPadded];
  // Example: with count 21 and done 16, 5 triples remain; 15 values are copied, the other 33 are
  // filled with 0.5, the kernel runs on all 16 triples, and only 15 outputs are copied back.
  for (std::size_t start = done; start < count; start += kPadded) {
    const std::size_t n = std::min(kPadded, count - start);
    std::fill(std::copy(curved + 3 * start, curved + 3 * (start + n), in_tail),
              in_tail + 3 * kPadded, 0.5);
    kernel(in_tail, matrix, out_tail, kPadded);
    std::copy(out_tail, out_tail + 3 * n, out + 3 * start);
  }
}

}  // namespace spectrova::detail
