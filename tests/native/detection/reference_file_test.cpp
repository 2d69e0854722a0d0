// Reading a chart's measured references from CGATS files written here, in the
// forms chart makers and spectrophotometers write them.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chart_renderer.hpp"
#include "detection/reference_table.hpp"
#include "expect_error.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/reference.hpp"
#include "temporary_folder.hpp"

namespace spectrova {
namespace {

using Lab = cv::Vec3d;

// One data row: the position's label and its three colour values.
struct Row {
  std::string label;
  std::array<double, 3> values;
};

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A CGATS file of rows under the given header keywords, with the fields
// id_field and the three colour fields.
std::string cgats(const std::vector<Row>& rows, const std::string& keywords = "",
                  const std::string& id_field = "SAMPLE_ID",
                  const std::string& fields = "LAB_L LAB_A LAB_B") {
  std::ostringstream out;
  out << "CGATS.17\nORIGINATOR \"spectrova tests\"\n" << keywords;
  out << "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
      << id_field << " " << fields << "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " << rows.size()
      << "\nBEGIN_DATA\n";
  for (const Row& row : rows) {
    out << row.label << " " << number(row.values[0]) << " " << number(row.values[1]) << " "
        << number(row.values[2]) << "\n";
  }
  out << "END_DATA\n";
  return out.str();
}

// A1 .. D6 of the 24-patch chart, the letter its row.
std::string label_24(size_t i) {
  return std::string(1, static_cast<char>('A' + i / 6)) + std::to_string(i % 6 + 1);
}

// The built-in table as rows, labelled by label, last position first (a file's
// order is not the chart's).
std::vector<Row> table_rows(const std::function<std::string(size_t)>& label) {
  const std::vector<Lab>& table = detail::default_reference_table();
  std::vector<Row> rows;
  for (size_t i = table.size(); i-- > 0;) {
    rows.push_back({label(i), {table[i][0], table[i][1], table[i][2]}});
  }
  return rows;
}

// XYZ (Y = 100 for the white) relative to D50 of a L*a*b* (D50) entry, by the
// textbook inverse of the L*a*b* companding.
std::array<double, 3> xyz_of(const Lab& lab) {
  const double white[3] = {0.96422, 1.0, 0.82521};
  const double fy = (lab[0] + 16.0) / 116.0;
  const double f[3] = {fy + lab[1] / 500.0, fy, fy - lab[2] / 200.0};
  std::array<double, 3> xyz;
  for (int k = 0; k < 3; ++k) {
    const double t = f[k] > 6.0 / 29.0 ? f[k] * f[k] * f[k]
                                       : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f[k] - 4.0 / 29.0);
    xyz[static_cast<size_t>(k)] = 100.0 * white[k] * t;
  }
  return xyz;
}

class ReadReference : public testing::TemporaryFolderTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(path(name)) << text;
    return path(name);
  }
};

// The built-in table written as L*a*b* or as XYZ, labelled A1 .. D6 or 1 .. 24,
// in either id field, reads back as the table in chart order.
TEST_F(ReadReference, TheBuiltInTableReadsBack) {
  const std::vector<Lab>& table = detail::default_reference_table();
  std::vector<Row> xyz_rows = table_rows(label_24);
  for (Row& row : xyz_rows) {
    const size_t i = static_cast<size_t>((row.label[0] - 'A') * 6 + (row.label[1] - '1'));
    row.values = xyz_of(table[i]);
  }
  struct Case {
    const char* name;
    std::string text;
    double tolerance;  // 0: exactly the table
  };
  const std::vector<Case> cases = {
      {"lab A1", cgats(table_rows(label_24), "ILLUMINANT \"D50\"\n"), 0.0},
      {"lab lower-case labels", cgats(table_rows([](size_t i) {
         std::string s = label_24(i);
         s[0] = static_cast<char>(s[0] - 'A' + 'a');
         return s;
       })),
       0.0},
      {"lab numbers in SAMPLE_NAME",
       cgats(table_rows([](size_t i) { return std::to_string(i + 1); }), "", "SAMPLE_NAME"), 0.0},
      {"xyz, weighting function",
       cgats(xyz_rows, "WEIGHTING_FUNCTION \"ILLUMINANT, D50\"\n", "SAMPLE_ID",
             "XYZ_X XYZ_Y XYZ_Z"),
       1e-7},  // the parser keeps 10 significant digits of a number
  };
  for (const Case& c : cases) {
    const std::vector<Lab> read = read_reference(write("chart.txt", c.text));
    ASSERT_EQ(read.size(), 24u) << c.name;
    for (size_t i = 0; i < 24; ++i) {
      if (c.tolerance == 0.0) {
        EXPECT_EQ(read[i], table[i]) << c.name << " " << i;
      } else {
        EXPECT_LT(cv::norm(read[i] - table[i]), c.tolerance) << c.name << " " << i;
      }
    }
  }
  // Paired with a photograph's patches, they give the built-in records.
  const std::vector<Lab> read = read_reference(write("chart.txt", cases[0].text));
  const cv::Mat photo = testing::render_chart(testing::default_scene());
  const std::vector<PatchStatistics> built_in = detect(photo);
  const std::vector<PatchStatistics> measured =
      detect(photo, 1.0, 0.01f, 0.99f, ChartType::MCC24, &read);
  ASSERT_EQ(measured.size(), built_in.size());
  for (size_t i = 0; i < built_in.size(); ++i) {
    EXPECT_EQ(measured[i].chart_index, built_in[i].chart_index);
    EXPECT_EQ(measured[i].reference_lab, built_in[i].reference_lab);
    EXPECT_EQ(measured[i].mean, built_in[i].mean);
  }
}

// The 140-patch chart's labels run A .. N across and 1 .. 10 down, numbers in
// the same reading order (A1, B1, .. N1, A2, ..); the detector's positions run
// row by row from A10. Each row's L* is half the position it must land on.
TEST_F(ReadReference, PositionsOfThe140PatchChart) {
  std::vector<Row> lettered;
  std::vector<Row> numbered;
  for (int number = 1; number <= 10; ++number) {
    for (int letter = 0; letter < 14; ++letter) {
      const double position = ((10 - number) * 14 + letter) / 2.0;
      const int reading = (number - 1) * 14 + letter + 1;
      lettered.push_back({std::string(1, static_cast<char>('A' + letter)) + std::to_string(number),
                          {position, 0.0, 0.0}});
      numbered.push_back({std::to_string(reading), {position, 1.0, 0.0}});
    }
  }
  for (const std::vector<Row>* rows : {&lettered, &numbered}) {
    const std::vector<Lab> read = read_reference(write("sg.txt", cgats(*rows)), ChartType::SG140);
    ASSERT_EQ(read.size(), 140u);
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i][0], static_cast<double>(i) / 2.0);
  }
  EXPECT_EQ(patch_count(ChartType::SG140), 140);
  EXPECT_EQ(patch_count(ChartType::MCC24), 24);
}

// XYZ measured under another illuminant is adapted to D50 by Bradford, which
// carries that illuminant's white onto D50's: L* 100, a* = b* = 0.
TEST_F(ReadReference, XyzUnderAnotherIlluminantIsAdapted) {
  const std::vector<std::pair<const char*, std::array<double, 3>>> whites = {
      {"D65", {95.047, 100.0, 108.883}}, {"A", {109.850, 100.0, 35.585}}};
  for (const auto& [name, white] : whites) {
    std::vector<Row> rows = table_rows(label_24);
    for (Row& row : rows) row.values = xyz_of({row.values[0], row.values[1], row.values[2]});
    rows[0].values = white;  // D6, the black position, holds the illuminant's white
    const std::vector<Lab> read =
        read_reference(write("xyz.txt", cgats(rows, std::string("ILLUMINANT ") + name + "\n",
                                              "SAMPLE_ID", "XYZ_X XYZ_Y XYZ_Z")));
    EXPECT_NEAR(read[23][0], 100.0, 1e-6) << name;
    EXPECT_NEAR(read[23][1], 0.0, 1e-3) << name;
    EXPECT_NEAR(read[23][2], 0.0, 1e-3) << name;
  }
}

TEST_F(ReadReference, RefusesFilesThatCannotBeRead) {
  const std::vector<Row> rows = table_rows(label_24);
  std::vector<Row> short_rows(rows.begin(), rows.begin() + 23);
  std::vector<Row> duplicate = rows;
  duplicate[1].label = "b3";
  duplicate[2].label = "B3";
  std::vector<Row> unknown = rows;
  unknown[0].label = "E1";
  std::vector<Row> beyond = rows;
  beyond[0].label = "25";
  std::string not_a_number = cgats(rows);
  const size_t d6 = not_a_number.find("\nD6 ") + 4;
  not_a_number.replace(d6, not_a_number.find(' ', d6) - d6, "bright");
  const std::string no_id = cgats(rows, "", "SAMPLE_LOC");
  std::string extra_value = cgats(rows);
  extra_value.insert(extra_value.find("\nD5 ") + 4, "1 ");
  // The file's text with D6's fields (after the label) replaced by values.
  const auto d6_as = [&](const std::string& fields, const std::string& values) {
    std::string text = cgats(rows, "", "SAMPLE_ID", fields);
    const size_t d6 = text.find("\nD6 ") + 4;
    return text.replace(d6, text.find('\n', d6) - d6, values);
  };
  const std::string lab = "LAB_L LAB_A LAB_B";
  const std::string xyz = "XYZ_X XYZ_Y XYZ_Z";
  std::vector<Row> unit_scale;
  for (const Row& row : rows) {
    const std::array<double, 3> values = xyz_of({row.values[0], row.values[1], row.values[2]});
    unit_scale.push_back({row.label, {values[0] / 100, values[1] / 100, values[2] / 100}});
  }
  const std::string body = cgats(rows);
  const std::string second_table = body + body.substr(body.find("NUMBER_OF_FIELDS"));
  std::string keywords;
  for (int i = 0; i < 1001; ++i) keywords += "KEYWORD \"K" + std::to_string(i) + "\"\n";
  struct Case {
    const char* name;
    std::string text;
    ChartType chart;
    std::string message;  // after the path
  };
  const std::vector<Case> cases = {
      {"not cgats", "just some words\n", ChartType::MCC24, " is not a CGATS file."},
      {"no end of format", std::string(body).erase(body.find("END_DATA_FORMAT"), 16),
       ChartType::MCC24, " is not a CGATS file: Line 6, Sample type expected"},
      {"a value too many", extra_value, ChartType::MCC24,
       ": line 10 has 5 values; the table has 4 fields."},
      {"a value too few", d6_as(lab, "20 0"), ChartType::MCC24,
       ": line 9 has 3 values; the table has 4 fields."},
      {"two tables", second_table, ChartType::MCC24,
       " holds 2 tables; one table of the chart's patches is needed."},
      {"too many keywords", cgats(rows, keywords), ChartType::MCC24,
       " has more than 1000 keyword lines; a chart's reference has a few dozen."},
      {"empty value", d6_as(lab, "20 \"\" 0"), ChartType::MCC24, ": LAB_A of patch D6 is empty."},
      {"L* below 0", d6_as(lab, "-5 0 0"), ChartType::MCC24,
       ": LAB_L of patch D6 is -5; L* lies between 0 and 100."},
      {"L* above 100", d6_as(lab, "150 0 0"), ChartType::MCC24,
       ": LAB_L of patch D6 is 150; L* lies between 0 and 100."},
      {"L* of 1e308", d6_as(lab, "1e308 0 0"), ChartType::MCC24,
       ": LAB_L of patch D6 is 1e308; L* lies between 0 and 100."},
      {"a* 9999", d6_as(lab, "20 9999 0"), ChartType::MCC24,
       ": LAB_A of patch D6 is 9999; a* lies between -128 and 127."},
      {"b* -200", d6_as(lab, "20 0 -200"), ChartType::MCC24,
       ": LAB_B of patch D6 is -200; b* lies between -128 and 127."},
      {"decimal comma", d6_as(lab, "37,986 0 0"), ChartType::MCC24,
       ": LAB_L of patch D6 is not a number: 37,986"},
      {"negative XYZ", d6_as(xyz, "3 -0.5 3"), ChartType::MCC24,
       ": XYZ_Y of patch D6 is -0.5; XYZ is not negative."},
      {"Y above 100", d6_as(xyz, "3 150 3"), ChartType::MCC24,
       ": XYZ_Y of patch D6 is 150; Y lies between 0 and 100."},
      {"X far beyond", d6_as(xyz, "1e308 3 3"), ChartType::MCC24,
       ": the XYZ of patch D6 gives a* 5.0611e+104; a* lies between -128 and 127."},
      {"XYZ on the scale of 1", cgats(unit_scale, "", "SAMPLE_ID", xyz), ChartType::MCC24,
       ": the brightest patch has XYZ_Y 0.913135; Y must be on the 0 to 100 scale (the perfect "
       "white at 100), not on the 0 to 1 scale."},
      {"rgb only", cgats(rows, "", "SAMPLE_ID", "RGB_R RGB_G RGB_B"), ChartType::MCC24,
       " has neither LAB_L, LAB_A, LAB_B nor XYZ_X, XYZ_Y, XYZ_Z fields."},
      {"no id", no_id, ChartType::MCC24, " has neither a SAMPLE_ID nor a SAMPLE_NAME field."},
      {"23 patches", cgats(short_rows), ChartType::MCC24,
       " holds 23 patches; the 24-patch chart has 24."},
      {"24 for 140", cgats(rows), ChartType::SG140,
       " holds 24 patches; the 140-patch chart has 140."},
      {"duplicate", cgats(duplicate), ChartType::MCC24, " names patch B3 twice."},
      {"unknown label", cgats(unknown), ChartType::MCC24, ": the 24-patch chart has no patch E1."},
      {"number beyond", cgats(beyond), ChartType::MCC24, ": the 24-patch chart has no patch 25."},
      {"not a number", not_a_number, ChartType::MCC24,
       ": LAB_L of patch D6 is not a number: bright"},
      {"lab under D65", cgats(rows, "ILLUMINANT \"D65\"\n"), ChartType::MCC24,
       " states illuminant D65: L*a*b* references must be relative to D50."},
      {"xyz under F2", cgats(rows, "ILLUMINANT \"F2\"\n", "SAMPLE_ID", "XYZ_X XYZ_Y XYZ_Z"),
       ChartType::MCC24,
       " states illuminant F2, from which XYZ is not adapted (D50, D55, D65, D75, A or C)."},
  };
  for (const Case& c : cases) {
    const std::string file = write(std::string(c.name) + ".txt", c.text);
    SCOPED_TRACE(c.name);
    try {
      read_reference(file, c.chart);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_EQ(what, file + c.message);
    }
  }
  std::string large = cgats(rows);
  large.insert(0, std::string(4 << 20, '#'));
  testing::expect_error<std::invalid_argument>(
      [&] { read_reference(write("large.txt", large)); },
      path("large.txt") + " holds more than 4 MB; a chart's reference is far shorter.");
}

// What is not a regular file is refused before it is opened: a FIFO would make
// the reader wait for a writer, /dev/zero never ends.
TEST_F(ReadReference, RefusesWhatIsNotARegularFile) {
  const std::string fifo = path("fifo.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = path("missing.txt");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "Cannot open: " + missing},
      {fifo, "Not a regular file: " + fifo},
      {"/dev/zero", "Not a regular file: /dev/zero"},
      {path(""), "Not a regular file: " + path("")},
  };
  for (const auto& [file, message] : cases) {
    testing::expect_error<std::runtime_error>([&] { read_reference(file); }, message);
  }
}

// Values as any writer may print them, exactly as written: a byte-order mark
// before the text, a sign before a positive number, an exponent.
TEST_F(ReadReference, ReadsEveryFormOfANumberExactly) {
  const std::vector<Lab>& table = detail::default_reference_table();
  std::string text = "\xEF\xBB\xBF" + cgats(table_rows(label_24));
  std::ostringstream data;
  for (size_t i = 0; i < table.size(); ++i) {
    data << label_24(i);
    for (int k = 0; k < 3; ++k) {
      char value[40];
      std::snprintf(value, sizeof value, "%+.17e", table[i][k]);
      data << ' ' << value;
    }
    data << '\n';
  }
  const size_t begin = text.find("BEGIN_DATA\n") + 11;
  text.replace(begin, text.find("END_DATA\n") - begin, data.str());
  const std::vector<Lab> read = read_reference(write("forms.txt", text));
  ASSERT_EQ(read.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(read[i], table[i]) << label_24(i);
}

}  // namespace
}  // namespace spectrova
