/*
 * Tests the default fit in two layers: blocks_of and the FitProblem tests build the Ceres problem
 * directly and inspect its residual blocks, losses, bounds and reference exposure, while the Fit
 * tests run Solver::solve on records of a known camera. expect_recovers checks that the fitted
 * tone curve and matrix map each record, normalised to the reference exposure, onto its reference
 * in linear sRGB. Further tests check that the bounds hold on random data, that the final error
 * equals the rebuilt problem's cost, that too few or no patches are refused with the previous
 * calibration kept, and that the verbose flag alone decides what is printed.
 */
#include "calibration/fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "calibration/cielab.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "expect_error.hpp"
#include "known_camera.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {
namespace {

// One residual block of the fit problem, reduced to the two facts the tests need: its residual
// count tells colour from white-balance blocks, and its loss at 1 gives its weight.
struct Block {
  int residuals;  // 3 for a colour block, 2 for a white-balance block
  double scale;   // the block's loss at a squared norm of 1
};

// The residual blocks of the problem the fit builds, in the order they were added.
std::vector<Block> blocks_of(const std::vector<PatchStatistics>& patches) {
  // Builds the problem exactly as the fit does, with the reference exposure taken from the same
  // patches, into fresh parameters.
  detail::ModelParameters parameters;
  ceres::Problem problem;
  detail::build_problem(patches, detail::reference_exposure(patches), parameters, problem);
  std::vector<ceres::ResidualBlockId> ids;
  problem.GetResidualBlocks(&ids);
  std::vector<Block> blocks;
  for (ceres::ResidualBlockId id : ids) {
    const ceres::LossFunction* loss = problem.GetLossFunctionForResidualBlock(id);
    // A block without a loss function is plain squared loss, whose value at 1 is 1; otherwise
    // Ceres's Evaluate writes the loss at s = 1 into rho[0].
    double rho[3] = {1.0, 0.0, 0.0};
    if (loss != nullptr) loss->Evaluate(1.0, rho);
    blocks.push_back({problem.GetCostFunctionForResidualBlock(id)->num_residuals(), rho[0]});
  }
  return blocks;
}

// Positions (in the patch sequence) that received a white-balance block.
std::vector<int> white_balance_positions(const std::vector<Block>& blocks) {
  std::vector<int> positions;
  // Starts at -1 so the first colour block brings it to 0; each white-balance block then records
  // the index of the colour block added just before it, which the expected positions take to be
  // its own patch.
  int colour = -1;
  for (const Block& block : blocks) {
    if (block.residuals == 3) {
      ++colour;
    } else {
      positions.push_back(colour);
    }
  }
  return positions;
}

// Inclusive at both ends: range(0, 23) gives the 24 chart positions.
std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// Records of the chart in its order, with the chart positions in keep.
std::vector<PatchStatistics> chart_records(const std::vector<int>& keep) {
  const std::vector<PatchStatistics> chart = testing::KnownCamera().records();
  std::vector<PatchStatistics> out;
  for (int i : keep) out.push_back(chart[i]);
  return out;
}

// Erases each dropped value once; every value in dropped must be present in positions.
std::vector<int> without(std::vector<int> positions, const std::vector<int>& dropped) {
  for (int d : dropped) positions.erase(std::find(positions.begin(), positions.end(), d));
  return positions;
}

// A neutral reference gets a white-balance block wherever its record stands in
// the sequence, whatever was dropped, filtered or reordered before.
TEST(FitProblem, WhiteBalanceBlocksFollowNeutralReferences) {
  struct Case {
    const char* name;
    std::vector<PatchStatistics> patches;
    std::vector<int> white_balance;  // positions in the sequence
  };
  // Two photographs: the first drops positions 0 to 3, leaving 20 records with neutrals at 14 to
  // 19; the second drops 15, so its neutrals sit at 17 to 22 after an offset of 20, that is 37 to
  // 42.
  const std::vector<int> chart = range(0, 23);
  std::vector<PatchStatistics> two_photos = chart_records(without(chart, {0, 1, 2, 3}));
  for (const PatchStatistics& p : chart_records(without(chart, {15}))) two_photos.push_back(p);
  std::vector<int> two_photos_neutral = range(14, 19);
  for (int i : range(37, 42)) two_photos_neutral.push_back(i);
  std::vector<int> reversed = chart;
  std::reverse(reversed.begin(), reversed.end());

  // A 140-patch chart whose neutrals are every tenth entry from the fourth.
  std::vector<PatchStatistics> large(140);
  std::vector<int> large_neutral;
  for (int i = 0; i < 140; ++i) {
    // Neutral entries have small a and b (1.5, -1.8) against clearly chromatic ones (20, -3),
    // giving 14 neutrals at 3, 13, ... 133.
    const bool neutral = i % 10 == 3;
    large[i].reference_lab = neutral ? cv::Vec3d(60.0, 1.5, -1.8) : cv::Vec3d(60.0, 20.0, -3.0);
    if (neutral) large_neutral.push_back(i);
  }
  const std::vector<Case> cases = {
      {"full chart", chart_records(chart), range(18, 23)},
      {"yellow dropped", chart_records(without(chart, {15})), range(17, 22)},
      {"first four dropped", chart_records(without(chart, {0, 1, 2, 3})), range(14, 19)},
      {"two photos, different drops", two_photos, two_photos_neutral},
      {"filtered", chart_records({2, 7, 19, 11, 23, 5}), {2, 4}},
      {"reversed", chart_records(reversed), range(0, 5)},
      {"140-patch chart", large, large_neutral},
  };
  for (const Case& c : cases) {
    const std::vector<Block> blocks = blocks_of(c.patches);
    int colour = 0;
    // Counts colour blocks: there must be exactly one per patch, whatever white-balance blocks are
    // added.
    for (const Block& b : blocks) colour += b.residuals == 3;
    EXPECT_EQ(colour, static_cast<int>(c.patches.size())) << c.name;
    EXPECT_EQ(white_balance_positions(blocks), c.white_balance) << c.name;
  }
}

TEST(FitProblem, LossScalesFollowReliability) {
  struct Case {
    double reliability;
    double colour_scale;
    double white_balance_scale;
  };
  // White-balance weight is a tenth of the colour weight, and both grow with the square of
  // reliability: 0.5 gives 0.25 and 0.25 x 0.1 = 0.025.
  const std::vector<Case> cases = {
      // Above 1 and NaN count as 1 in both blocks: no patch outweighs a reliable one.
      {2.0, 1.0, 0.1},
      {1.0, 1.0, 0.1},
      {0.5, 0.25, 0.025},
      {0.0, 0.0, 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.1},
  };
  for (const Case& c : cases) {
    // Chart positions 0 to 18: the full-chart case puts the first neutral at 18, so there are 19
    // colour blocks plus one white-balance block, 20 in all, and blocks 18 and 19 belong to the
    // changed patch.
    std::vector<PatchStatistics> patches = chart_records(range(0, 18));
    patches[18].reliability = c.reliability;
    const std::vector<Block> blocks = blocks_of(patches);
    ASSERT_EQ(blocks.size(), 20u);
    EXPECT_DOUBLE_EQ(blocks[18].scale, c.colour_scale) << c.reliability;
    EXPECT_NEAR(blocks[19].scale, c.white_balance_scale, 1e-15) << c.reliability;
  }
  // Huber with parameter 3 above its knee: 6 sqrt(s) - 9 at s = 16.
  std::vector<PatchStatistics> one(1);
  detail::ModelParameters parameters;
  ceres::Problem problem;
  // One default record is enough to create a colour block, and ids[0] is that block.
  detail::build_problem(one, 1.0, parameters, problem);
  std::vector<ceres::ResidualBlockId> ids;
  problem.GetResidualBlocks(&ids);
  double rho[3];
  problem.GetLossFunctionForResidualBlock(ids[0])->Evaluate(16.0, rho);
  EXPECT_DOUBLE_EQ(rho[0], 15.0);
}

TEST(FitProblem, ReferenceExposureIsTheMeanOfAllPatches) {
  // The mean of 1, 2, 4 and 1 is 2; the record with reliability 0 still counts toward it.
  std::vector<PatchStatistics> patches(4);
  const double exposures[4] = {1.0, 2.0, 4.0, 1.0};
  for (int i = 0; i < 4; ++i) patches[i].exposure = exposures[i];
  patches[3].reliability = 0.0;
  EXPECT_DOUBLE_EQ(detail::reference_exposure(patches), 2.0);
}

TEST(FitProblem, MatrixIsBoundedAndCurveIsFree) {
  detail::ModelParameters parameters;
  ceres::Problem problem;
  detail::build_problem(std::vector<PatchStatistics>(1), 1.0, parameters, problem);
  // Diagonal entries of the row-major matrix are bounded to [0.1, 3], off-diagonal ones to [-1.5,
  // 1.5]; the luma entries report bounds beyond 1e300 in magnitude, that is none.
  for (int k = 0; k < 9; ++k) {
    const bool diagonal = k == 0 || k == 4 || k == 8;
    EXPECT_EQ(problem.GetParameterLowerBound(parameters.matrix.data(), k), diagonal ? 0.1 : -1.5);
    EXPECT_EQ(problem.GetParameterUpperBound(parameters.matrix.data(), k), diagonal ? 3.0 : 1.5);
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_LT(problem.GetParameterLowerBound(parameters.luma.data(), k), -1e300);
    EXPECT_GT(problem.GetParameterUpperBound(parameters.luma.data(), k), 1e300);
  }
}

// Applies the bounds checked on the problem to the solver's returned matrix, after its shape and
// element type.
void expect_bounded(const cv::Mat& ccm) {
  ASSERT_EQ(ccm.rows, 3);
  ASSERT_EQ(ccm.cols, 3);
  ASSERT_EQ(ccm.type(), CV_64FC1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double v = ccm.at<double>(r, c);
      EXPECT_GE(v, r == c ? 0.1 : -1.5);
      EXPECT_LE(v, r == c ? 3.0 : 1.5);
    }
  }
}

// The fitted model maps every record's mean, normalised to the reference
// exposure, onto the record's target.
void expect_recovers(const Solver& solver, const std::vector<PatchStatistics>& patches) {
  const std::vector<double> luma = solver.get_luma_params();
  ASSERT_EQ(luma.size(), 4u);
  const cv::Mat ccm = solver.get_ccm();
  expect_bounded(ccm);
  const double* matrix = ccm.ptr<double>();
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PatchStatistics& p = patches[i];
    // A record taken at twice the reference exposure should map onto twice its target, so dividing
    // by the ratio compares every record at the reference exposure.
    const double ratio = p.exposure / solver.get_reference_exposure();
    const std::array<double, 3> out = detail::apply_camera_model(p.mean.val, luma.data(), matrix);
    const std::array<double, 3> target = detail::lab_to_linear_srgb(p.reference_lab.val);
    // The target is the record's reference converted from CIELAB to linear sRGB, and each channel
    // must agree within 1e-4.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c] / ratio, target[c], 1e-4) << i << "/" << c;
  }
}

TEST(Fit, RecoversAKnownCamera) {
  const testing::KnownCamera camera;
  const std::vector<PatchStatistics> patches = camera.records();
  Solver solver;
  solver.solve(patches);
  EXPECT_DOUBLE_EQ(solver.get_reference_exposure(), 1.0);
  // What remains is the pull of the neutral patches, whose references are not exactly grey.
  EXPECT_LT(solver.get_final_error(), 1e-3);
  expect_recovers(solver, patches);
}

TEST(Fit, NormalisesTwoExposuresOfOneChart) {
  const testing::KnownCamera camera;
  // The two halves are built with different first arguments, and expect_recovers must hold for
  // both once each is normalised to the common reference exposure of 0.75.
  std::vector<PatchStatistics> patches = camera.records(0.5, 0.75);
  const std::vector<PatchStatistics> brighter = camera.records(1.0, 0.75);
  patches.insert(patches.end(), brighter.begin(), brighter.end());
  Solver solver;
  solver.solve(patches);
  EXPECT_DOUBLE_EQ(solver.get_reference_exposure(), 0.75);
  expect_recovers(solver, patches);
}

TEST(Fit, FinalErrorIsTheObjectiveAtTheSolution) {
  std::vector<PatchStatistics> patches = testing::KnownCamera().records();
  // The outlier and the half-reliability patch keep the cost well above zero, so the relative
  // tolerance below means something.
  patches[3].mean *= 1.3;  // an outlier the Huber loss has to absorb
  patches[20].reliability = 0.5;
  Solver solver;
  solver.solve(patches);

  detail::ModelParameters fitted;
  const std::vector<double> luma = solver.get_luma_params();
  // Copies the fitted luma and the nine row-major matrix entries into fresh parameters, so
  // rebuilding and evaluating the problem gives the objective at the solution.
  std::copy(luma.begin(), luma.end(), fitted.luma.begin());
  const cv::Mat ccm = solver.get_ccm();
  std::copy(ccm.ptr<double>(), ccm.ptr<double>() + 9, fitted.matrix.begin());
  ceres::Problem problem;
  detail::build_problem(patches, detail::reference_exposure(patches), fitted, problem);
  double cost = 0.0;
  problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, nullptr);
  EXPECT_GT(cost, 1e-6);
  EXPECT_NEAR(solver.get_final_error(), cost, 1e-12 * cost);
}

TEST(Fit, BoundsHoldWhateverTheData) {
  // A fixed seed makes the three random trials repeatable; the random means bear no relation to
  // the references, so only bounds and finiteness can be expected.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(0.02, 0.98);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<PatchStatistics> patches = testing::KnownCamera().records();
    for (PatchStatistics& p : patches) p.mean = {value(random), value(random), value(random)};
    Solver solver;
    solver.solve(patches);
    expect_bounded(solver.get_ccm());
    for (double p : solver.get_luma_params()) EXPECT_TRUE(std::isfinite(p)) << p;
  }
}

// One patch leaves the model underdetermined; the fit still ends in a
// calibration that maps that patch onto its reference.
// Three observations a patch: five patches determine the model's thirteen
// parameters, four cannot.
TEST(Fit, TheFewestPatchesAreEnoughAndOneFewerIsRefused) {
  const std::vector<PatchStatistics> chart = testing::KnownCamera().records();
  // Chart positions 14 to 18, five records, which must equal the log-cubic minimum.
  const std::vector<PatchStatistics> fewest(chart.begin() + 14, chart.begin() + 19);
  ASSERT_EQ(fewest.size(), static_cast<std::size_t>(Solver::minimum_patch_count("log-cubic")));
  Solver solver;
  solver.solve(fewest);
  expect_recovers(solver, fewest);
  testing::expect_error<std::invalid_argument>(
      [&] {
        // Four records are one fewer than the minimum, so the solve must throw with the counts in
        // its message.
        solver.solve({fewest.begin(), fewest.end() - 1});
      },
      "A log-cubic fit needs at least 5 patches; got 4.");
  expect_recovers(solver, fewest);  // the refused fit kept the calibration
}

TEST(Fit, EmptySequenceIsRejectedAndKeepsTheCalibration) {
  Solver solver;
  ::testing::internal::CaptureStdout();
  try {
    solver.solve({});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Patch statistics vector is empty.");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THROW(solver.get_final_error(), std::runtime_error);

  solver.solve(testing::KnownCamera().records());
  const std::vector<double> before = solver.get_luma_params();
  // After a successful fit, an empty solve throws and leaves the luma parameters exactly as they
  // were.
  EXPECT_THROW(solver.solve({}), std::invalid_argument);
  EXPECT_EQ(solver.get_luma_params(), before);
}

TEST(Fit, KeepsTheRangeOfChannelValuesItSaw) {
  std::vector<PatchStatistics> patches = testing::KnownCamera().records();
  // The tone curve's domain is the smallest and largest channel value over all records: 0.002 from
  // patch 5's first channel and 0.97 from patch 9's second.
  patches[5].mean = {0.002, 0.5, 0.5};
  patches[9].mean = {0.5, 0.97, 0.5};
  patches[9].reliability = 0.0;  // counted all the same
  Solver solver;
  solver.solve(patches, SolveOptions{false});
  EXPECT_EQ(solver.get_tone_curve_domain(), std::make_pair(0.002, 0.97));
}

TEST(Fit, AQuietFitPrintsNothingAndKeepsItsReport) {
  // Both passes must keep a report containing Termination; verbose also prints that report and the
  // iteration log, quiet prints nothing.
  for (const bool verbose : {true, false}) {
    Solver solver;
    ::testing::internal::CaptureStdout();
    solver.solve(testing::KnownCamera().records(), SolveOptions{verbose});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string& report = solver.get_fit_report();
    EXPECT_NE(report.find("Termination:"), std::string::npos) << report;
    if (verbose) {
      EXPECT_NE(printed.find(report), std::string::npos);
      EXPECT_NE(printed.find("iter"), std::string::npos);
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

}  // namespace
}  // namespace spectrova
