// Time of one fit of a photograph's patches, for every camera model: the
// records that detect measures in the real photograph and in a rendered one
// (a synthetic camera's records converge in a handful of iterations, which a
// photograph's do not).
// A photograph with patches that have a clipped channel is fitted again with
// them as censored records, as calibrate fits it.
//   bench_fit [PHOTO...]   default: the test photographs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "chart_renderer.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/solver.hpp"

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, cv::Mat>> photos;
  for (int i = 1; i < argc; ++i) photos.emplace_back(argv[i], cv::imread(argv[i]));
  if (photos.empty()) {
    const std::string data = SPECTROVA_TEST_DATA_DIR "/photos/";
    for (const char* name : {"chart-hand-held.jpg", "chart-on-sheet-rotated.jpg"}) {
      photos.emplace_back(name, cv::imread(data + name));
    }
    photos.emplace_back("rendered",
                        spectrova::testing::render_chart(spectrova::testing::default_scene()));
  }
  for (const auto& [name, photo] : photos) {
    // Without and with records of patches with a clipped channel (the fit
    // that calibrate runs takes them; log-cubic leaves them out).
    for (const bool censored : {false, true}) {
      const std::vector<spectrova::PatchStatistics> patches = spectrova::detect(
          photo, 1.0, 0.01f, 0.99f, spectrova::ChartType::MCC24, nullptr, nullptr, censored);
      std::size_t clipped = 0;
      for (const spectrova::PatchStatistics& p : patches) clipped += spectrova::is_censored(p);
      if (censored && clipped == 0) continue;
      for (const std::string& model : spectrova::Solver::model_names()) {
        if (censored && model != "root-polynomial") continue;
        spectrova::SolveOptions options;
        options.verbose = false;
        options.model = model;
        std::vector<double> millis;
        for (int run = 0; run < 30; ++run) {
          spectrova::Solver solver;
          const auto start = std::chrono::steady_clock::now();
          solver.solve(patches, options);
          millis.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
        }
        std::sort(millis.begin(), millis.end());
        std::printf("%-28s %-16s %2zu patches (%zu censored): median %7.3f ms, min %7.3f ms\n",
                    name.c_str(), model.c_str(), patches.size(), clipped, millis[millis.size() / 2],
                    millis.front());
      }
    }
  }
  return 0;
}
