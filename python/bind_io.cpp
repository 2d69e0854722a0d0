// Reading and writing photographs (src/io): the Python names, arguments and
// docstrings; every call runs without the interpreter lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "conversions.hpp"
#include "io/picture_io.hpp"
#include "spectrova/lut.hpp"

namespace py = pybind11;
using spectrova::detail::Picture;
using spectrova::detail::PictureMetadata;
using spectrova::detail::PictureOptions;

namespace {

// The encoding name is resolved here, so an unknown name throws before any file work begins.
// bit_depth passes through unchecked and is judged later by the native calls.
PictureOptions picture_options(const std::string& encoding, int bit_depth) {
  return {spectrova::output_encoding_from_name(encoding), bit_depth};
}

}  // namespace

// Binds the picture metadata class and the read, check and encode functions. Each one converts its
// arguments while holding the interpreter lock, releases the lock only around the native work, and
// builds its Python results after taking the lock back.
void bind_io(py::module_& m) {
  py::class_<PictureMetadata>(m, "PictureMetadata",
                              "What a picture file says besides its pixels (EXIF, XMP, GPS, "
                              "ICC profile, orientation), as OpenImageIO names it.")
      .def(py::init<>())
      .def_property_readonly("orientation", &PictureMetadata::orientation,
                             "The EXIF/TIFF orientation as stored (1 to 8; 1 when none).")
      .def_property_readonly(
          "icc_profile",
          [](const PictureMetadata& metadata) {
            // The profile is copied out of the metadata into a bytes object, so the result does
            // not depend on the PictureMetadata object staying alive. An absent profile gives b''.
            const std::vector<unsigned char> profile = metadata.icc_profile();
            return py::bytes(reinterpret_cast<const char*>(profile.data()), profile.size());
          },
          "The embedded ICC profile (empty when none).")
      .def_property_readonly("cmyk", &PictureMetadata::cmyk,
                             "Whether the file stores CMYK inks.")
      .def_property_readonly("foreign_colour", &PictureMetadata::foreign_colour,
                             "Why the embedded profile says the values are not a camera's RGB, "
                             "or '' when it does not.")
      .def(
          "attributes",
          [](const PictureMetadata& metadata) {
            // Each value is rendered through get_string, so every attribute appears as text
            // whatever its stored type. If two attributes share a name, the later one wins.
            py::typing::Dict<py::str, py::str> named;
            for (const auto& value : metadata.attributes) {
              named[py::str(value.name().string())] = value.get_string();
            }
            return named;
          },
          "Every attribute, name to its value as text.");


  m.def(
      "read_picture",
      [](const std::string& path, std::int64_t max_pixels, bool floats_at_16_bits)
          -> py::typing::Tuple<py::array, std::string, std::string, PictureMetadata> {
        // Declared outside the unlocked block so the result outlives it and can be turned into
        // Python objects once the lock is held again.
        Picture picture;
        {
          // Only this scope runs without the lock; building the returned tuple below needs it.
          py::gil_scoped_release release;
          picture = spectrova::detail::read_picture(path, max_pixels, floats_at_16_bits);
        }
        // The pixels are moved into an array that owns them, so the decoded image is never copied
        // a second time. The metadata is moved into a bound PictureMetadata object.
        return py::make_tuple(spectrova::python::array_owning_image(std::move(picture.pixels)),
                              picture.stored_type, picture.format, std::move(picture.metadata));
      },
      py::arg("path"), py::kw_only(),
      py::arg("max_pixels") = spectrova::detail::kDefaultMaxPixels,
      py::arg("floats_at_16_bits") = false,
      "Read a picture through OpenImageIO: (pixels, stored_type, format, metadata). The\n"
      "pixels are turned upright as the orientation says, BGR (or grey), uint8 or uint16\n"
      "as stored, float32 for anything else, or with floats_at_16_bits uint16 levels of\n"
      "float samples (clipped to [0, 1], NaN to 0, times 65535, rounded half to even),\n"
      "made without a float copy of the picture; stored_type names the samples as stored\n"
      "(uint8, uint16, float16, float32, ...). Raises RuntimeError 'cannot be read as an\n"
      "image (...)', 'Not a regular file: PATH'; ValueError for a picture refused from\n"
      "its header: more than max_pixels pixels (width times height), several images\n"
      "(an OpenEXR file of several parts), OpenEXR integer samples.");
  // The whole call can run unlocked because the native function takes a path and returns a plain
  // C++ object.
  m.def("read_picture_metadata", &spectrova::detail::read_picture_metadata, py::arg("path"),
        py::call_guard<py::gil_scoped_release>(),
        "The metadata of a file OpenImageIO can open (a raw file, say); empty otherwise.");
  m.def(
      "check_picture_options",
      [](const std::string& path, const std::string& encoding, int bit_depth) {
        // Runs with the lock held; an unknown encoding name raises before the path's extension is
        // examined.
        spectrova::detail::check_picture_options(path, picture_options(encoding, bit_depth));
      },
      py::arg("path"), py::kw_only(), py::arg("encoding"), py::arg("bit_depth"),
      "Raise ValueError when the picture format that path's extension names cannot hold\n"
      "the encoding at bit_depth (JPEG: sRGB - Texture or Camera Rec.709 at 8 bits;\n"
      "OpenEXR: Linear Rec.709 (sRGB) or ACEScg, 16 half or 32 float; PNG: 8 or 16).");
  m.def(
      "encode_picture",
      [](const std::string& path, const py::array& pixels, const std::string& encoding,
         int bit_depth, const PictureMetadata& metadata, const std::string& software,
         const std::string& channels) -> std::optional<py::bytes> {
        // held keeps the pixels' memory alive (the array itself, or its C-contiguous copy) while
        // the encoder reads the header given. It must outlive the unlocked block below.
        py::object held;
        const cv::Mat given = spectrova::python::view_of_picture(pixels, held);
        // The encoding, bit depth and channel order are parsed while the lock is held, so a bad
        // argument raises before any encoding work starts.
        const PictureOptions options = picture_options(encoding, bit_depth);
        const spectrova::ChannelOrder order = spectrova::python::channel_order_from_name(channels);
        std::vector<unsigned char> encoded;
        // The native encoder reports its notes here instead of warning directly, because Python
        // warnings cannot be issued without the interpreter lock. They are raised after the lock
        // is retaken.
        std::vector<std::string> notes;
        {
          py::gil_scoped_release release;
          encoded = spectrova::detail::encode_picture(path, given, options, metadata, software,
                                                      order, &notes);
        }
        for (const std::string& note : notes) {
          // PyErr_WarnEx returns nonzero when a warnings filter turns the warning into an
          // exception. Throwing error_already_set passes that exception on to the caller.
          if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) throw py::error_already_set();
        }
        // The docstring says a TIFF is written straight to path; in that case nothing comes back
        // in memory, and the empty buffer becomes None.
        if (encoded.empty()) return std::nullopt;
        return py::bytes(reinterpret_cast<const char*>(encoded.data()), encoded.size());
      },
      py::arg("path"), py::arg("pixels"), py::kw_only(), py::arg("encoding"), py::arg("bit_depth"),
      py::arg_v("metadata", PictureMetadata(), "PictureMetadata()"),
      py::arg("software") = "spectrova", py::arg("channels") = "rgb",
      "Encode pixels (uint8, uint16 or float32 for bit_depth 8, 16 or 32; float32 for\n"
      "OpenEXR) in the format path's extension names and return the file's bytes: PNG,\n"
      "OpenEXR (PIZ; half for 16, float for 32) or JPEG; a TIFF (deflate, 64-row strips) is\n"
      "written at path and None returned. The file carries the metadata with its\n"
      "orientation reset to 1, software as its Software tag, and the encoding as an ICC\n"
      "profile, PNG's cICP where one fits, OpenEXR's chromaticities. channels: 'rgb' or\n"
      "'bgr', the order of pixels. A JPEG leaves out the attributes that make a metadata\n"
      "block longer than one of its segments holds (65,533 bytes), with a UserWarning\n"
      "naming them.");
}
