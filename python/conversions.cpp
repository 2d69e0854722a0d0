/*
 * Moves images between NumPy arrays and OpenCV matrices for the bindings. Incoming arrays must be
 * shaped (H, W, 3) and are made C-contiguous when needed. They are then either copied into owned
 * matrices, or viewed in place while a caller-supplied py::object keeps the memory alive. Outgoing
 * images are either copied into new arrays or handed over without a copy through a capsule that
 * owns a heap cv::Mat. Small parsers map bit depths, channel names and chart sizes to native enums
 * and throw std::invalid_argument for anything else.
 */
#include "conversions.hpp"

#include <climits>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calibration/model_check.hpp"

namespace spectrova::python {
namespace {

// A header on the array's memory, laid out densely first if it is sliced,
// transposed or reversed; dense holds that memory.
template <typename T, int Flags>
cv::Mat view_image(const py::array_t<T, Flags>& array, int type, const char* message,
                   py::object& dense) {
  // request() reports the shape whatever the memory layout, so the shape is checked before any
  // copy is made.
  const py::buffer_info view = array.request();
  if (view.ndim != 3 || view.shape[2] != 3) throw std::runtime_error(message);
  // cv::Mat takes int dimensions, so a larger extent is refused rather than silently truncated.
  if (view.shape[0] > INT_MAX || view.shape[1] > INT_MAX) {
    throw std::invalid_argument("Image dimensions must not exceed 2147483647.");
  }
  const int rows = static_cast<int>(view.shape[0]);
  const int cols = static_cast<int>(view.shape[1]);
  // An empty image returns an unbacked header of the requested type and leaves dense unset, with
  // no contiguous copy attempted.
  if (rows == 0 || cols == 0) return cv::Mat(rows, cols, type);
  // ensure returns the same array when it is already C-contiguous, and otherwise a contiguous
  // copy. On failure it returns a null handle with the Python error set, which the next line
  // rethrows.
  const auto laid_out = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!laid_out) throw py::error_already_set();
  // The header below does not own its memory; dense holds the reference that keeps the memory
  // valid after this function returns.
  dense = laid_out;
  // cv::Mat only takes a non-const pointer. Per conversions.hpp, the views made here are read by
  // native code and never written.
  return cv::Mat(rows, cols, type, const_cast<T*>(laid_out.data()));
}

template <typename T, int Flags>
cv::Mat copy_image(const py::array_t<T, Flags>& array, int type, const char* message) {
  // dense is local and lets go of the memory at return, so the clone below must copy the pixels
  // before then.
  py::object dense;
  const cv::Mat header = view_image(array, type, message, dense);
  // cv::Mat::clone of an empty image would drop its type.
  return header.empty() ? header : header.clone();
}

template <typename T>
py::array_t<T> copy_out(const cv::Mat& image) {
  // The copy assumes a continuous three-channel image. For example, a 2 x 4 CV_64FC3 image gives 8
  // pixels of 24 bytes, or 192 bytes.
  py::array_t<T> array({image.rows, image.cols, 3});
  std::memcpy(array.mutable_data(), image.data, image.total() * image.elemSize());
  return array;
}

}  // namespace

cv::Mat image_from_array(const Uint8Array& array) {
  return copy_image(array, CV_8UC3, "Expected (H, W, 3) uint8 array");
}

cv::Mat image_from_array(const Float64Array& array) {
  return copy_image(array, CV_64FC3, "Expected (H, W, 3) float64 array");
}

cv::Mat image_from_array(const Float32Array& array) {
  return copy_image(array, CV_32FC3, "Expected (H, W, 3) float32 array");
}

cv::Mat image_from_array(const PhotoArray& photo) {
  // The uint16 alternative is tested first; otherwise the variant must hold the uint8 array.
  if (const auto* sixteen = std::get_if<Uint16Array>(&photo.array)) {
    return copy_image(*sixteen, CV_16UC3, "Expected (H, W, 3) uint16 array");
  }
  return image_from_array(std::get<Uint8Array>(photo.array));
}

cv::Mat view_of_photo(const PhotoArray& photo, py::object& dense) {
  if (const auto* sixteen = std::get_if<Uint16Array>(&photo.array)) {
    return view_image(*sixteen, CV_16UC3, "Expected (H, W, 3) uint16 array", dense);
  }
  return view_image(std::get<Uint8Array>(photo.array), CV_8UC3, "Expected (H, W, 3) uint8 array",
                    dense);
}

cv::Mat image_from_levels(const py::array& array) {
  static const char* const message = "Expected (H, W, 3) uint8 or uint16 array";
  // isinstance on array_t checks the dtype without converting, so wrapping the array in Uint8Array
  // or Uint16Array below needs no cast.
  if (py::isinstance<py::array_t<std::uint8_t>>(array)) {
    return copy_image(Uint8Array(array), CV_8UC3, message);
  }
  if (py::isinstance<py::array_t<std::uint16_t>>(array)) {
    return copy_image(Uint16Array(array), CV_16UC3, message);
  }
  throw std::runtime_error(message);
}

py::array_t<double> array_from_image64(const cv::Mat& image) { return copy_out<double>(image); }

py::array_t<float> array_from_image32(const cv::Mat& image) { return copy_out<float>(image); }

// Any depth other than CV_8U or CV_16U makes a float32 array. The returned header writes into that
// array's memory without owning it, so the caller must keep the array while the header is used.
std::pair<py::array, cv::Mat> new_photo_array(int rows, int cols, int depth) {
  const std::vector<py::ssize_t> shape{rows, cols, 3};
  py::array array;
  switch (depth) {
    case CV_8U:
      array = py::array_t<std::uint8_t>(shape);
      break;
    case CV_16U:
      array = py::array_t<std::uint16_t>(shape);
      break;
    default:
      array = py::array_t<float>(shape);
      break;
  }
  return {array, cv::Mat(rows, cols, CV_MAKETYPE(depth, 3), array.mutable_data())};
}

py::array array_owning_image(cv::Mat image) {
  // The matrix is moved to the heap so its buffer stays alive as long as the capsule. The
  // capsule's destructor deletes the matrix when NumPy frees the array.
  auto* owned = new cv::Mat(std::move(image));
  const py::capsule free_when_done(owned, [](void* held) { delete static_cast<cv::Mat*>(held); });
  const std::size_t element = owned->elemSize1();
  std::vector<py::ssize_t> shape{owned->rows, owned->cols};
  // Row stride is step[0], which may include padding; then elemSize per pixel, and elemSize1 per
  // channel when there are several. For example, a continuous 4-wide CV_16UC3 image gives strides
  // (24, 6, 2).
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(owned->step[0]),
                                   static_cast<py::ssize_t>(owned->elemSize())};
  if (owned->channels() > 1) {
    shape.push_back(owned->channels());
    strides.push_back(static_cast<py::ssize_t>(element));
  }
  // Any depth other than CV_8U or CV_16U is labelled float32.
  py::dtype type = owned->depth() == CV_8U    ? py::dtype::of<std::uint8_t>()
                   : owned->depth() == CV_16U ? py::dtype::of<std::uint16_t>()
                                              : py::dtype::of<float>();
  return py::array(type, shape, strides, owned->data, free_when_done);
}

cv::Mat view_of_picture(const py::array& array, py::object& dense) {
  // Dtypes are tested in turn, and the matching array is used as it is, with no cast.
  if (py::isinstance<py::array_t<std::uint8_t>>(array)) {
    return view_image(py::array_t<std::uint8_t>(array), CV_8UC3,
                      "Expected (H, W, 3) uint8 array", dense);
  }
  if (py::isinstance<py::array_t<std::uint16_t>>(array)) {
    return view_image(py::array_t<std::uint16_t>(array), CV_16UC3,
                      "Expected (H, W, 3) uint16 array", dense);
  }
  if (py::isinstance<py::array_t<float>>(array)) {
    return view_image(py::array_t<float>(array), CV_32FC3, "Expected (H, W, 3) float32 array",
                      dense);
  }
  // py::type_error surfaces in Python as TypeError, naming the refused dtype.
  throw py::type_error("A picture to write is a uint8, uint16 or float32 array, not " +
                       std::string(py::str(array.dtype())));
}

int depth_from_bits(int bit_depth) {
  switch (bit_depth) {
    case 8:
      return CV_8U;
    case 16:
      return CV_16U;
    case 32:
      return CV_32F;
    default:
      throw std::invalid_argument("bit_depth must be 8, 16 or 32");
  }
}

ChannelOrder channel_order_from_name(const std::string& name) {
  if (name == "rgb") return ChannelOrder::rgb;
  if (name == "bgr") return ChannelOrder::bgr;
  throw std::invalid_argument("channels must be 'rgb' or 'bgr'");
}

ChartType chart_type_from_patches(int chart) {
  if (chart == 24) return ChartType::MCC24;
  if (chart == 140) return ChartType::SG140;
  throw std::invalid_argument("chart must be 24 or 140, not " + std::to_string(chart));
}

std::tuple<int, int, int> tuple_from_censored(const std::array<std::int8_t, 3>& censored) {
  return {censored[0], censored[1], censored[2]};
}

py::array_t<double> array_from_matrix(const cv::Mat& matrix) {
  // The matrix is checked before the copy below reads nine consecutive doubles from its first row.
  detail::require_color_matrix(matrix);
  py::array_t<double> array({3, 3});
  std::memcpy(array.mutable_data(), matrix.ptr<double>(), 9 * sizeof(double));
  return array;
}

py::typing::Dict<py::str, py::array_t<double>> dict_from_parameters(
    const std::vector<ParameterBlock>& blocks) {
  py::typing::Dict<py::str, py::array_t<double>> result;
  for (const ParameterBlock& block : blocks) {
    // The block's shape is converted to ssize_t extents. Because no base object is given, the
    // array constructor copies block.values.
    const std::vector<py::ssize_t> shape(block.shape.begin(), block.shape.end());
    // If two blocks share a name, the later block replaces the earlier entry.
    result[py::str(block.name)] = py::array_t<double>(shape, block.values.data());
  }
  return result;
}

py::array_t<float> apply_lut_to_bgr(const LutImageArray& image, const Lut& lut) {
  const cv::Mat bgr = image_from_array(image.array);
  // Starting from bgr's header lets an empty input pass through with its type intact. Otherwise
  // cvtColor writes a new buffer and leaves bgr untouched.
  cv::Mat rgb = bgr;  // an image without pixels has no channels to reorder
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::Mat result;
  {
    // Only the lookup runs without the interpreter lock; the conversions on either side handle
    // Python objects and need it.
    py::gil_scoped_release release;
    result = apply_lut(rgb, lut.processor);
  }
  // The result is copied into a new float32 array, which assumes apply_lut returns a continuous
  // three-channel float image.
  return array_from_image32(result);
}

}  // namespace spectrova::python
