// Conversions between Python values and the native types of spectrova.
//
// Images cross the boundary by copying: one copy into an owned cv::Mat on the
// way in, one copy into a new NumPy array on the way out. No array ever views
// native memory. Native images view NumPy memory only where a photograph is
// applied (encode_photo): it reads the photograph in place, held for the
// call, as NumPy's own functions do once they release the interpreter lock,
// and writes its result into a new array (view_of_photo, new_photo_array).
// Copying a 100-megapixel photograph twice would cost 600 MB and a tenth of
// the call.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "spectrova/lut.hpp"
#include "spectrova/records.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::python {

namespace py = pybind11;

// Array arguments: anything NumPy can cast (unsafely) to the element type.
using Uint8Array = py::array_t<std::uint8_t, py::array::forcecast>;
using Float64Array = py::array_t<double, py::array::forcecast>;
using Float32Array = py::array_t<float, py::array::forcecast>;
// Only arrays that already hold uint16: nothing is cast to it.
using Uint16Array = py::array_t<std::uint16_t>;

// A photograph argument: a uint8 or uint16 array as it is (see the type
// caster below).
struct PhotoArray {
  std::variant<Uint8Array, Uint16Array> array;
};

// Array arguments are refused, not cast, when they are NumPy arrays of a
// number type other than those the function takes: a cast would change what
// the values mean (a float photograph in [0, 1] to uint8 0 and 1, uint8 128 to
// 128.0 where 128 / 255 is meant). Anything else (lists, scalars, None) is
// converted or refused as before. Each rule names the dtypes it accepts.
struct InferDtypes {  // infer: float64, float32 converted
  static bool accepts(char kind, py::ssize_t size) {
    return kind == 'f' && (size == 8 || size == 4);
  }
  static constexpr const char* kMessage =
      "infer takes a float64 array (float32 is converted; use infer_levels for uint8 or uint16), "
      "not ";
};
struct EncodeDtypes {  // encode_output: float32
  static bool accepts(char kind, py::ssize_t size) { return kind == 'f' && size == 4; }
  static constexpr const char* kMessage = "encode_output takes a float32 array, not ";
};
struct LutImageDtypes {  // apply_lut: uint8 BGR
  static bool accepts(char kind, py::ssize_t size) { return kind == 'u' && size == 1; }
  static constexpr const char* kMessage = "apply_lut takes a uint8 BGR array, not ";
};
struct PhotoDtypes {
  static bool accepts(char kind, py::ssize_t size) {
    return kind == 'u' && (size == 1 || size == 2);
  }
  static constexpr const char* kMessage =
      "A photograph is a uint8 or uint16 array (10-, 12- or 14-bit data scaled to the full "
      "16 bits), not ";
};

// Raises TypeError Rules::kMessage + the dtype's name for a NumPy array of a
// number type the rule does not accept.
template <typename Rule>
void check_dtype(py::handle source) {
  if (!py::isinstance<py::array>(source)) return;
  const py::dtype type = py::reinterpret_borrow<py::array>(source).dtype();
  const char kind = type.kind();
  const bool number = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
  if (number && !Rule::accepts(kind, type.itemsize())) {
    throw py::type_error(Rule::kMessage + std::string(py::str(type)));
  }
}

// An array argument checked by Rule before it is converted to Array.
template <typename Array, typename Rule>
struct Checked {
  Array array;
};
using InferArray = Checked<Float64Array, InferDtypes>;
using EncodeArray = Checked<Float32Array, EncodeDtypes>;
using LutImageArray = Checked<Uint8Array, LutImageDtypes>;

// The Python LUT object: a shared reference to a read-only processor.
struct Lut {
  LutProcessor processor;
};

// An (H, W, 3) array as an owned CV_8UC3 / CV_64FC3 image, channels unchanged.
// Raises std::runtime_error "Expected (H, W, 3) uint8 array" (or float64).
cv::Mat image_from_array(const Uint8Array& array);
cv::Mat image_from_array(const Float64Array& array);
cv::Mat image_from_array(const Float32Array& array);
// An owned CV_8UC3 or CV_16UC3 image; "Expected (H, W, 3) uint16 array" for a
// uint16 array of another shape.
cv::Mat image_from_array(const PhotoArray& array);

// The same photograph viewed in place, for a native call that only reads it:
// dense keeps the memory alive (the array itself, or its dense copy when it
// is sliced, transposed or reversed) and must outlive the header.
cv::Mat view_of_photo(const PhotoArray& array, py::object& dense);

// An (H, W, 3) uint8 or uint16 array as an owned CV_8UC3 / CV_16UC3 image.
// Raises std::runtime_error "Expected (H, W, 3) uint8 or uint16 array".
cv::Mat image_from_levels(const py::array& array);

// A continuous CV_64FC3 / CV_32FC3 image as a new (rows, cols, 3) array.
py::array_t<double> array_from_image64(const cv::Mat& image);
py::array_t<float> array_from_image32(const cv::Mat& image);

// A new (rows, cols, 3) array of uint8, uint16 or float32 for depth CV_8U,
// CV_16U or CV_32F, and a CV_8UC3, CV_16UC3 or CV_32FC3 header on its memory
// for a native call to write the result into (the one place native code
// writes NumPy memory: the array is new, so no other thread can see it yet).
std::pair<py::array, cv::Mat> new_photo_array(int rows, int cols, int depth);

// The depth of an 8-, 16- or 32-bit (float) photograph; std::invalid_argument
// "bit_depth must be 8, 16 or 32" otherwise.
// A NumPy array that owns image (any depth, 1 to 4 channels) without a copy:
// (H, W) for one channel, (H, W, C) otherwise.
py::array array_owning_image(cv::Mat image);

// A view of a (H, W, 3) uint8, uint16 or float32 array of a picture to write,
// held by dense for the call (made C-contiguous first when it is not).
// Throws TypeError "A picture to write is a uint8, uint16 or float32 array, not " + dtype.
cv::Mat view_of_picture(const py::array& array, py::object& dense);

int depth_from_bits(int bit_depth);

// "rgb" or "bgr"; std::invalid_argument "channels must be 'rgb' or 'bgr'" otherwise.
ChannelOrder channel_order_from_name(const std::string& name);

// The chart of 24 or 140 patches; std::invalid_argument "chart must be 24 or
// 140, not N" otherwise.
ChartType chart_type_from_patches(int chart);

// A record's censored channels (records.hpp) as three ints.
std::tuple<int, int, int> tuple_from_censored(const std::array<std::int8_t, 3>& censored);

// A 3x3 CV_64F matrix as a new (3, 3) array.
py::array_t<double> array_from_matrix(const cv::Mat& matrix);

// Each parameter block as name -> a new array of the block's shape, in the
// blocks' order.
py::typing::Dict<py::str, py::array_t<double>> dict_from_parameters(
    const std::vector<ParameterBlock>& blocks);

// A BGR uint8 array looked up through the LUT; the result is RGB float32.
py::array_t<float> apply_lut_to_bgr(const LutImageArray& image, const Lut& lut);

}  // namespace spectrova::python

namespace pybind11::detail {

template <>
struct type_caster<spectrova::python::PhotoArray> {
  PYBIND11_TYPE_CASTER(
      spectrova::python::PhotoArray,
      io_name("typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16]",
              "numpy.typing.NDArray[numpy.uint8 | numpy.uint16]"));

  bool load(handle source, bool convert) {
    spectrova::python::check_dtype<spectrova::python::PhotoDtypes>(source);
    if (spectrova::python::Uint16Array::check_(source)) {
      value.array = reinterpret_borrow<spectrova::python::Uint16Array>(source);
      return true;
    }
    make_caster<spectrova::python::Uint8Array> eight;
    if (!eight.load(source, convert)) return false;
    value.array = cast_op<spectrova::python::Uint8Array&&>(std::move(eight));
    return true;
  }
};

template <typename Array, typename Rule>
struct type_caster<spectrova::python::Checked<Array, Rule>> {
  using Value = spectrova::python::Checked<Array, Rule>;
  PYBIND11_TYPE_CASTER(Value, make_caster<Array>::name);

  bool load(handle source, bool convert) {
    spectrova::python::check_dtype<Rule>(source);
    make_caster<Array> inner;
    if (!inner.load(source, convert)) return false;
    value.array = cast_op<Array&&>(std::move(inner));
    return true;
  }
};

}  // namespace pybind11::detail
