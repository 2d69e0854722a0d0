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

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "spectrova/lut.hpp"

namespace spectrova::python {

namespace py = pybind11;

// Array arguments: anything NumPy can cast (unsafely) to the element type.
using Uint8Array = py::array_t<std::uint8_t, py::array::forcecast>;
using Float64Array = py::array_t<double, py::array::forcecast>;
using Float32Array = py::array_t<float, py::array::forcecast>;
// Only arrays that already hold uint16: nothing is cast to it.
using Uint16Array = py::array_t<std::uint16_t>;

// A photograph argument: a uint16 array as it is, anything else cast to uint8
// as every image argument is (see the type caster below).
struct PhotoArray {
  std::variant<Uint8Array, Uint16Array> array;
};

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
int depth_from_bits(int bit_depth);

// "rgb" or "bgr"; std::invalid_argument "channels must be 'rgb' or 'bgr'" otherwise.
ChannelOrder channel_order_from_name(const std::string& name);

// A 3x3 CV_64F matrix as a new (3, 3) array.
py::array_t<double> array_from_matrix(const cv::Mat& matrix);

// A BGR uint8 array looked up through the LUT; the result is RGB float32.
py::array_t<float> apply_lut_to_bgr(const Uint8Array& image, const Lut& lut);

}  // namespace spectrova::python

namespace pybind11::detail {

template <>
struct type_caster<spectrova::python::PhotoArray> {
  PYBIND11_TYPE_CASTER(
      spectrova::python::PhotoArray,
      io_name("typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16]",
              "numpy.typing.NDArray[numpy.uint8 | numpy.uint16]"));

  bool load(handle source, bool convert) {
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

}  // namespace pybind11::detail
