#include "lut/text_field.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

namespace OCIO = OCIO_NAMESPACE;

// A writer of a text field, and the name its errors give the field.
struct Writer {
  std::string name;
  std::string field;
  bool quote_allowed;
  std::function<void(const Solver&, const std::string& path, const std::string& text)> write;
};

std::vector<Writer> writers() {
  return {{"cube", "Cube title", false,
           [](const Solver& s, const std::string& p, const std::string& t) {
             write_cube(s, p, 2, t);
           }},
          {"clf", "CLF title", true,
           [](const Solver& s, const std::string& p, const std::string& t) {
             write_clf(s, p, 2, t);
           }},
          {"icc", "ICC description and copyright", true,
           [](const Solver& s, const std::string& p, const std::string& t) {
             IccOptions options;
             options.lut_size = 2;
             options.description = t;
             write_icc(s, p, options);
           }}};
}

// What no file of ours can carry, each refused by every writer before the
// calibration or the path is looked at, and check_title naming the option.
TEST_F(LutTest, EveryWriterRefusesATextItsReadersCannotTake) {
  struct Case {
    std::string text;
    std::string ending;  // of the message, after the field's name
  };
  const std::vector<Case> cases = {
      {"a\x01"
       "b",
       " must not contain the control character U+0001"},
      {"red \x1b[31m", " must not contain the control character U+001B"},
      {std::string("ab\0cd", 5), " must not contain the control character U+0000"},
      {"tab\there", " must not contain the control character U+0009"},
      {"del\x7f", " must not contain the control character U+007F"},
      {"next line \xc2\x85", " must not contain the control character U+0085"},
      {"\xef\xbf\xbe", " must not contain the control character U+FFFE"},
      {std::string(1025, 'a'), " must be at most 1024 characters, not 1025"},
      {"\xff", " must be UTF-8"},
      {"cut \xc3", " must be UTF-8"},
      {"\xc0\xaf", " must be UTF-8"},          // '/' in two bytes
      {"\xed\xa0\xbd", " must be UTF-8"},      // a surrogate
      {"\xf4\x90\x80\x80", " must be UTF-8"},  // beyond U+10FFFF
  };
  const Solver empty;
  for (const Writer& writer : writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(writer.name + ": " + c.text.substr(0, 20));
      expect_error<std::invalid_argument>(
          [&] { writer.write(empty, path("no/x." + writer.name), c.text); },
          writer.field + c.ending);
    }
  }
  for (const Case& c : cases) {
    expect_error<std::invalid_argument>([&] { check_title(c.text, "--title"); },
                                        "--title" + c.ending);
  }
  EXPECT_TRUE(files().empty());
}

// A quote and a line break break the cube's TITLE line alone: a CLF escapes
// the quote, and a line break is a control character to every writer.
TEST_F(LutTest, QuotesAndLineBreaksAreRefusedWhereTheyBreakTheFile) {
  const Solver solver = camera();
  struct Case {
    std::string text;
    std::string cube;    // the cube's message
    std::string others;  // the CLF's and the profile's, after the field's name; "" accepted
  };
  const std::string quoted = " must not contain a double quote or a line break";
  const std::vector<Case> cases = {
      {"my \"camera\"", quoted, ""},
      {"two\nlines", quoted, " must not contain the control character U+000A"},
      {"ends in CR\r", quoted, " must not contain the control character U+000D"},
  };
  for (const Writer& writer : writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(writer.name + ": " + c.text);
      const std::string ending = writer.quote_allowed ? c.others : c.cube;
      const std::string target = path("t." + writer.name);
      if (ending.empty()) {
        writer.write(solver, target, c.text);
        continue;
      }
      expect_error<std::invalid_argument>([&] { writer.write(solver, target, c.text); },
                                          writer.field + ending);
    }
  }
  expect_error<std::invalid_argument>([&] { check_title("my \"camera\"", "--title"); },
                                      "--title" + quoted);
}

// OpenColorIO reads back the CLF of the longest title, in characters of four
// bytes each, and of XML's own marks.
TEST_F(LutTest, OpenColorIOReadsTheClfOfEveryTitleAccepted) {
  const Solver solver = camera();
  std::string emoji;
  for (std::size_t i = 0; i < detail::kMaxTextLength; ++i) emoji += "\xf0\x9f\x8e\xa8";
  const std::vector<std::string> titles = {emoji, std::string(detail::kMaxTextLength, 'a'),
                                           "a <b> & 'c' \"d\""};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // A name of its own per file: OpenColorIO caches what it has read by path.
    const std::string clf = path("t" + std::to_string(i) + ".clf");
    write_clf(solver, clf, 2, titles[i]);
    OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
    file->setSrc(clf.c_str());
    const OCIO::ConstProcessorRcPtr read = OCIO::Config::CreateRaw()->getProcessor(file);
    // (Compared as a whole: a failure need not print four kilobytes.)
    EXPECT_TRUE(read->getFormatMetadata().getName() == titles[i]) << i;
  }
}

TEST(TextField, Utf16UnitsSplitCharactersBeyondTheBasicPlane) {
  EXPECT_EQ(detail::utf16_units("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa8"),
            (std::wstring{L'a', 0xE9, 0x20AC, 0xD83C, 0xDFA8}));
}

}  // namespace
}  // namespace spectrova::testing
