#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "calibration/cielab.hpp"
#include "chart_renderer.hpp"
#include "detection/reference_table.hpp"
#include "expect_error.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/statistics.hpp"
#include "test_photos.hpp"

namespace spectrova {
namespace {

using Lab = cv::Vec3d;

const std::vector<Lab>& table() { return detail::default_reference_table(); }

// What every record must satisfy, whatever the photograph.
void expect_sound_record(const PatchStatistics& patch, double exposure, cv::Size size) {
  ASSERT_GE(patch.pixel_count, 10);
  ASSERT_EQ(static_cast<size_t>(patch.pixel_count), patch.samples.size());
  EXPECT_EQ(patch.exposure, exposure);

  // Mean and covariance (divisor n - 1, plus 1e-6 on the diagonal) of the samples.
  cv::Mat rows(static_cast<int>(patch.samples.size()), 3, CV_64F,
               const_cast<cv::Vec3d*>(patch.samples.data()));
  cv::Mat covariance;
  cv::Mat mean;
  cv::calcCovarMatrix(rows, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS);
  covariance /= patch.pixel_count - 1;
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(patch.mean[r], mean.at<double>(r), 1e-12);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(patch.covariance(r, c), covariance.at<double>(r, c) + (r == c ? 1e-6 : 0.0),
                  1e-12);
      EXPECT_EQ(patch.covariance(r, c), patch.covariance(c, r));
    }
  }
  // The centre is the mean of the sampled polygon's corners.
  ASSERT_EQ(patch.corners.size(), 4u);
  cv::Point2d corner_sum(0.0, 0.0);
  for (const cv::Point2f& corner : patch.corners) corner_sum += cv::Point2d(corner);
  EXPECT_NEAR(patch.center.first, corner_sum.x / (4.0 * size.width), 1e-12);
  EXPECT_NEAR(patch.center.second, corner_sum.y / (4.0 * size.height), 1e-12);
  EXPECT_GE(patch.center.first, 0.0);
  EXPECT_LE(patch.center.first, 1.0);
  EXPECT_GE(patch.center.second, 0.0);
  EXPECT_LE(patch.center.second, 1.0);
  EXPECT_EQ(patch.normality_tests.passes_shapiro_per_channel.size(), 3u);
  EXPECT_EQ(patch.normality_tests.shapiro_p_value_per_channel.size(), 3u);
  EXPECT_GE(patch.reliability, 0.05);
  EXPECT_LE(patch.reliability, 1.0);
}

std::vector<int> chart_indices(const std::vector<PatchStatistics>& patches) {
  std::vector<int> indices;
  for (const PatchStatistics& patch : patches) indices.push_back(patch.chart_index);
  return indices;
}

std::vector<Lab> references_of(const std::vector<PatchStatistics>& patches) {
  std::vector<Lab> labs;
  for (const PatchStatistics& patch : patches) labs.push_back(patch.reference_lab);
  return labs;
}

// The table without the entries at the given positions.
std::vector<Lab> table_without(const std::vector<size_t>& dropped) {
  std::vector<Lab> labs;
  for (size_t i = 0; i < table().size(); ++i) {
    if (std::find(dropped.begin(), dropped.end(), i) == dropped.end()) labs.push_back(table()[i]);
  }
  return labs;
}

TEST(Detect, HandHeldPhotograph) {
  const std::vector<PatchStatistics> patches = detect(testing::hand_held_photo(), 0.5);
  // The yellow patch (position 16) has its blue channel at 0 to 2, the cyan one
  // (position 18) its red channel at 0 or 1 over the whole sampled middle:
  // both are dropped.
  ASSERT_EQ(patches.size(), 22u);
  EXPECT_EQ(references_of(patches), table_without({15, 17}));
  std::vector<int> positions;
  for (int i = 0; i < 24; ++i) {
    if (i != 15 && i != 17) positions.push_back(i);
  }
  EXPECT_EQ(chart_indices(patches), positions);
  for (const PatchStatistics& patch : patches) expect_sound_record(patch, 0.5, {1024, 768});
  // The neutral series, the last six records, falls from white to black.
  for (size_t i = patches.size() - 5; i < patches.size(); ++i) {
    EXPECT_GT(cv::sum(patches[i - 1].mean)[0], cv::sum(patches[i].mean)[0]) << i;
  }
}

TEST(Detect, RenderedPhotographGivesEveryPatchWhereItWasDrawn) {
  testing::ChartScene scene = testing::default_scene({1200, 700});
  const std::vector<PatchStatistics> patches = detect(testing::render_chart(scene), 2.5);
  ASSERT_EQ(patches.size(), 24u);
  EXPECT_EQ(references_of(patches), table());
  const std::vector<std::array<cv::Point2f, 4>> cells = testing::rendered_cells(scene);
  for (size_t i = 0; i < patches.size(); ++i) {
    expect_sound_record(patches[i], 2.5, scene.size);
    EXPECT_EQ(patches[i].chart_index, static_cast<int>(i));
    // Where it was drawn: the patches themselves place the chart to half a
    // pixel, where the detector alone misplaces it by a few; the polygon's
    // corners are whole pixels (truncated), which moves its centre up to one
    // pixel more.
    const cv::Point2f centre = (cells[i][0] + cells[i][1] + cells[i][2] + cells[i][3]) / 4.0f;
    EXPECT_NEAR(patches[i].center.first, centre.x / scene.size.width, 1.5 / scene.size.width);
    EXPECT_NEAR(patches[i].center.second, centre.y / scene.size.height, 1.5 / scene.size.height);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(patches[i].mean[c], scene.patches[i][c], 0.5 / 255.0) << i;
    }
  }
}

// One scene at both depths: the 16-bit render differs from the 8-bit one only by
// its finer rounding, so detect must find the same patches where they were
// drawn (the detector's view of the 16-bit render is rounded twice, so it may
// place the chart a few pixels apart from the 8-bit one), and its means must lie
// closer to the camera values that were drawn. No noise, so that the 8-bit
// rounding is not dithered away.
TEST(Detect, SixteenBitRenderMatchesEightBitAndLiesCloserToTheCamera) {
  testing::ChartScene scene = testing::default_scene({1200, 700});
  scene.noise_sigma = 0.0;
  const std::vector<PatchStatistics> eight = detect(testing::render_chart(scene), 1.5);
  scene.depth = CV_16U;
  const std::vector<PatchStatistics> sixteen = detect(testing::render_chart(scene), 1.5);
  ASSERT_EQ(eight.size(), 24u);
  ASSERT_EQ(chart_indices(sixteen), chart_indices(eight));
  const std::vector<std::array<cv::Point2f, 4>> cells = testing::rendered_cells(scene);
  double error_eight = 0.0;
  double error_sixteen = 0.0;
  for (size_t i = 0; i < sixteen.size(); ++i) {
    expect_sound_record(sixteen[i], 1.5, scene.size);
    // The detector has less to go by on a noiseless render and misplaces the
    // chart by up to about 5 pixels at either depth, from run to run.
    const cv::Point2f centre = (cells[i][0] + cells[i][1] + cells[i][2] + cells[i][3]) / 4.0f;
    for (const PatchStatistics* patch : {&eight[i], &sixteen[i]}) {
      EXPECT_NEAR(patch->center.first, centre.x / scene.size.width, 8.0 / scene.size.width) << i;
      EXPECT_NEAR(patch->center.second, centre.y / scene.size.height, 8.0 / scene.size.height) << i;
    }
    EXPECT_EQ(sixteen[i].reference_lab, eight[i].reference_lab) << i;
    for (int c = 0; c < 3; ++c) {
      const double truth = scene.patches[i][c];
      EXPECT_NEAR(sixteen[i].mean[c], eight[i].mean[c], 0.5 / 255.0) << i;
      error_eight = std::max(error_eight, std::abs(eight[i].mean[c] - truth));
      error_sixteen = std::max(error_sixteen, std::abs(sixteen[i].mean[c] - truth));
    }
  }
  // The 8-bit rounding leaves up to half a level; 16 bits leave a fraction of it.
  EXPECT_GT(error_eight, 0.2 / 255.0);
  EXPECT_LT(error_sixteen, 0.25 * error_eight);
}

// Each dropped patch is reported missing with the reason: its pixels clipped
// or too dark.
TEST(Detect, PatchesOutsideTheThresholdsLeaveNoGapAndSayWhy) {
  struct Case {
    const char* name;
    std::vector<size_t> patches;  // drawn with the value below
    cv::Vec3d value;
    std::vector<size_t> dropped;
    bool clipped;  // else too dark
  };
  const std::vector<Case> cases = {
      {"clipped white", {18}, {1.2, 1.2, 1.2}, {18}, true},
      {"clipped first and last", {0, 23}, {1.0, 1.0, 1.0}, {0, 23}, true},
      {"blue at 2", {15}, {0.8, 0.7, 2.0 / 255.0}, {15}, false},
      {"blue at 3", {15}, {0.8, 0.7, 3.0 / 255.0}, {}, false},
      {"red at 253", {6}, {253.0 / 255.0, 0.5, 0.2}, {6}, true},
      {"red at 252", {6}, {252.0 / 255.0, 0.5, 0.2}, {}, true},
  };
  for (const Case& c : cases) {
    testing::ChartScene scene = testing::default_scene();
    scene.noise_sigma = 0.0;
    for (size_t i : c.patches) scene.patches[i] = c.value;
    std::vector<MissingPatch> missing;
    const std::vector<PatchStatistics> patches = detect(testing::render_chart(scene), 1.0, 0.01f,
                                                        0.99f, ChartType::MCC24, nullptr, &missing);
    EXPECT_EQ(references_of(patches), table_without(c.dropped)) << c.name;
    ASSERT_EQ(missing.size(), c.dropped.size()) << c.name;
    for (size_t k = 0; k < missing.size(); ++k) {
      const MissingPatch& m = missing[k];
      EXPECT_EQ(m.chart_index, static_cast<int>(c.dropped[k])) << c.name;
      EXPECT_GT(m.pixel_count, 100) << c.name;
      EXPECT_EQ(m.corners.size(), 4u) << c.name;
      // The blurred edge of a patch mixes with its neighbours; its inside does not.
      const int reason = c.clipped ? m.clipped : m.dark;
      const int other = c.clipped ? m.dark : m.clipped;
      EXPECT_GT(reason, m.pixel_count - 10) << c.name;
      EXPECT_EQ(other, 0) << c.name;
    }
  }
}

TEST(Detect, FlatPatchHasOnlyTheRegularisationAsCovariance) {
  testing::ChartScene scene = testing::default_scene();
  scene.noise_sigma = 0.0;
  const std::vector<PatchStatistics> patches = detect(testing::render_chart(scene));
  ASSERT_EQ(patches.size(), 24u);
  for (const PatchStatistics& patch : patches) {
    EXPECT_TRUE(cv::norm(patch.covariance - cv::Matx33d::eye() * 1e-6) < 1e-15) << patch.covariance;
  }
}

TEST(Detect, ReferenceListChoice) {
  std::vector<Lab> own;
  for (int i = 0; i < 24; ++i) own.emplace_back(i, -i, 0.5 * i);
  struct Case {
    const char* name;
    ChartType chart;
    const std::vector<Lab>* custom;
    const std::vector<Lab>* expected;
  };
  const std::vector<Case> cases = {
      {"default table", ChartType::MCC24, nullptr, &table()},
      {"a list of the chart's length", ChartType::MCC24, &own, &own},
      {"unknown chart type as MCC24", static_cast<ChartType>(2), nullptr, &table()},
  };
  const cv::Mat photo = testing::render_chart(testing::default_scene());
  for (const Case& c : cases) {
    EXPECT_EQ(references_of(detect(photo, 1.0, 0.01f, 0.99f, c.chart, c.custom)), *c.expected)
        << c.name;
  }
}

// A list of another length than the chart's, or none for the 140-patch chart
// (which has no built-in table), would pair records with wrong references.
TEST(Detect, RefusesAReferenceListThatDoesNotFitTheChart) {
  const std::vector<Lab> twenty_three(23);
  const std::vector<Lab> twenty_five(25);
  const std::vector<Lab> one_forty(140);
  struct Case {
    ChartType chart;
    const std::vector<Lab>* custom;
    const char* message;
  };
  const std::vector<Case> cases = {
      {ChartType::MCC24, &twenty_three,
       "reference_lab must hold 24 entries for the 24-patch chart; it holds 23."},
      {ChartType::MCC24, &twenty_five,
       "reference_lab must hold 24 entries for the 24-patch chart; it holds 25."},
      {ChartType::MCC24, &one_forty,
       "reference_lab must hold 24 entries for the 24-patch chart; it holds 140."},
      {ChartType::SG140, &twenty_three,
       "reference_lab must hold 140 entries for the 140-patch chart; it holds 23."},
      {ChartType::SG140, nullptr,
       "reference_lab must hold 140 entries for the 140-patch chart; none given."},
  };
  // Refused before any search, whatever the picture.
  const cv::Mat grey(48, 64, CV_8UC3, cv::Scalar(128, 128, 128));
  for (const Case& c : cases) {
    testing::expect_error<std::invalid_argument>(
        [&] { detect(grey, 1.0, 0.01f, 0.99f, c.chart, c.custom); }, c.message);
  }
}

TEST(Detect, NothingToDetectGivesAnEmptyList) {
  cv::Mat noise(480, 640, CV_8UC3);
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Mat chart = testing::render_chart(testing::default_scene());
  const std::vector<Lab> list_140(140);
  EXPECT_TRUE(detect(noise).empty());
  EXPECT_TRUE(detect(grey).empty());
  EXPECT_TRUE(detect(cv::Mat()).empty());
  EXPECT_TRUE(detect(cv::Mat(0, 40, CV_8UC3)).empty());
  // A 24-patch chart is no 140-patch one.
  EXPECT_TRUE(detect(chart, 1.0, 0.01f, 0.99f, ChartType::SG140, &list_140).empty());
}

// A linear 16-bit photograph as a raw developer gives it (the chart's white at
// 0.85 of full scale at the right exposure) taken stops under: the chart is
// found and every record lies on the cell it was drawn in, read from the
// photograph's own values. Patches darker than the lower threshold are left out.
TEST(Detect, LinearSixteenBitPhotographStopsUnder) {
  struct Case {
    double stops;
    size_t records;  // at least
  };
  const std::vector<Case> cases = {{2.0, 20}, {3.0, 16}, {4.0, 8}};
  std::vector<cv::Vec3d> linear;
  for (const Lab& lab : table()) {
    const std::array<double, 3> rgb = detail::lab_to_linear_srgb(lab.val);
    linear.emplace_back(rgb[0], rgb[1], rgb[2]);
  }
  const double white = std::max({linear[18][0], linear[18][1], linear[18][2]});
  for (const Case& c : cases) {
    const double scale = 0.85 / std::pow(2.0, c.stops);
    testing::ChartScene scene = testing::default_scene({1200, 800});
    scene.depth = CV_16U;
    scene.noise_sigma = 0.5;
    scene.patches.clear();
    for (const cv::Vec3d& rgb : linear) scene.patches.push_back(rgb * (scale / white));
    scene.frame = cv::Vec3d::all(0.004 * scale);
    scene.background_top = cv::Vec3d(0.33, 0.30, 0.23) * scale;
    scene.background_bottom = cv::Vec3d(0.09, 0.08, 0.10) * scale;
    const std::vector<PatchStatistics> patches = detect(testing::render_chart(scene));
    EXPECT_GE(patches.size(), c.records) << c.stops << " stops under";
    const std::vector<std::array<cv::Point2f, 4>> cells = testing::rendered_cells(scene);
    for (const PatchStatistics& patch : patches) {
      const std::array<cv::Point2f, 4>& cell = cells[static_cast<size_t>(patch.chart_index)];
      const cv::Point2f centre = (cell[0] + cell[1] + cell[2] + cell[3]) / 4.0f;
      EXPECT_NEAR(patch.center.first * scene.size.width, centre.x, 2.0) << c.stops;
      EXPECT_NEAR(patch.center.second * scene.size.height, centre.y, 2.0) << c.stops;
      // Read at full depth from the linear values drawn, not from the view the
      // detector searched (a channel near the lower threshold loses its darker
      // samples, which lifts its mean).
      for (int k = 0; k < 3; ++k) {
        const double drawn = scene.patches[static_cast<size_t>(patch.chart_index)][k];
        if (drawn < 0.02) continue;
        EXPECT_NEAR(patch.mean[k], drawn, 0.25 / 255.0)
            << c.stops << " stops, position " << patch.chart_index;
      }
    }
  }
}

// A record's verdict is test_patch_normality over its samples, seeded by its
// chart_index, between detect's thresholds, at either depth. At least half the
// patches of the hand-held photograph pass it, where the exact battery over
// the same samples passes fewer (it fails nearly all of a JPEG's patches).
TEST(Detect, RecordsCarryThePatchVerdictTheExactOneStaysAvailable) {
  testing::ChartScene scene = testing::default_scene({1200, 700});
  const cv::Mat rendered = testing::render_chart(scene);
  scene.depth = CV_16U;
  const cv::Mat rendered16 = testing::render_chart(scene);
  struct Case {
    const char* name;
    cv::Mat photo;
    bool jpeg;
  };
  const std::vector<Case> cases = {
      {"hand-held photograph", testing::hand_held_photo(), true},
      {"render, 8 bits", rendered, false},
      {"render, 16 bits", rendered16, false},
  };
  for (const Case& c : cases) {
    const std::vector<PatchStatistics> patches = detect(c.photo);
    ASSERT_GE(patches.size(), 22u) << c.name;
    std::size_t passes = 0;
    std::size_t exact_passes = 0;
    for (const PatchStatistics& p : patches) {
      const NormalityTestResults expected =
          test_patch_normality(p.samples, p.chart_index, 0.01, 0.01f, 0.99f);
      EXPECT_EQ(p.normality_tests.henze_zirkler_p_value, expected.henze_zirkler_p_value)
          << c.name << ", patch " << p.chart_index;
      EXPECT_EQ(p.normality_tests.shapiro_p_value_per_channel, expected.shapiro_p_value_per_channel)
          << c.name << ", patch " << p.chart_index;
      EXPECT_EQ(p.normality_tests.overall_passes, expected.overall_passes)
          << c.name << ", patch " << p.chart_index;
      passes += p.normality_tests.overall_passes ? 1 : 0;
      exact_passes += test_normality(p.samples, 0.01).overall_passes ? 1 : 0;
    }
    EXPECT_GE(2 * passes, patches.size()) << c.name;
    if (c.jpeg) {
      EXPECT_LT(exact_passes, passes) << c.name;
    }
  }
}

}  // namespace
}  // namespace spectrova
