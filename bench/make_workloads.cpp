// Writes the suite's raster streams into a directory, one file per workload:
//
//   veltra-bench-workloads DIR [--quick] [NAME...]
//
// --quick writes a tenth of the pages, for a trial run of the suite.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/workloads.hpp"

int main(int argc, char* argv[]) {
  using namespace veltra::bench;
  if (argc < 2) {
    std::fputs("usage: veltra-bench-workloads DIR [--quick] [NAME...]\n", stderr);
    return 2;
  }
  const std::string directory = argv[1];
  unsigned divisor = 1;
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      divisor = 10;
    else
      names.emplace_back(argv[i]);
  }
  try {
    for (const Workload& workload : suiteWorkloads()) {
      if (!names.empty() && std::find(names.begin(), names.end(), workload.name) == names.end()) continue;
      const std::string path = directory + "/" + workload.name + ".ras";
      const unsigned pages = std::max(1u, workload.pages / divisor);
      RasterStreamWriter out(path, workload.kind);
      writeWorkload(workload, out, pages);
      if (!out.close()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("%s\t%u\t%u\t%u\t%s\n", workload.name, pages, workload.width, workload.height, path.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
