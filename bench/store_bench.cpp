// The settings store at scale: a glove.ini of N keys (up to the store's limit,
// 32767) read, every key looked up, and the file written back. Each size is timed
// in a child process of its own, so that no run inherits another's heap.
//
// With --reference PROGRAM (this same source built on another tree's store: see
// bench/store-reference) both are timed in turn, round after round, in the one
// run; it prints each one's median at each size, the ratio of ours to the
// reference's, and how each grows from half the size to the whole (the exponent
// k of time ~ n^k).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "src/ini.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeysPerSection = 64;
constexpr int kLargest = 32767;  // the most keys the store holds
constexpr int kRounds = 5;

std::string sectionName(int s) {
  char name[32];
  std::snprintf(name, sizeof name, "Section%04d", s);
  return name;
}

std::string keyName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "Key%02d", k);
  return name;
}

// A file of n keys in sections of 64, each section after a comment line, as the
// store writes it (in its order, a blank line after each section), so that the
// write-back gives the same text.
std::string fileOf(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    const int s = i / kKeysPerSection;
    if (i % kKeysPerSection == 0)
      text += "; the settings of part " + std::to_string(s) + "\n[" + sectionName(s) + "]\n";
    text += keyName(i % kKeysPerSection) + "=" + std::to_string(i) + "\n";
    if (i % kKeysPerSection == kKeysPerSection - 1 || i == n - 1) text += "\n";
  }
  return text;
}

// Seconds to read a file of n keys, look each one up and write it back: the
// least of a few tries, which is the least disturbed by the rest of the machine.
double timeOne(int n) {
  const fs::path dir = fs::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "glove.ini";
  const std::string text = fileOf(n);
  double best = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::ofstream(path, std::ios::binary) << text;
    const auto t0 = std::chrono::steady_clock::now();
    {
      InitFile file(path.c_str());
      long sum = 0;
      for (int i = 0; i < n; ++i) {
        const std::string section = sectionName(i / kKeysPerSection);
        const std::string key = keyName(i % kKeysPerSection);
        sum += std::strlen(file.find(section.c_str(), key.c_str(), "0"));
      }
      file.write(path.c_str());
      if (sum == 0) std::cerr << "store_bench: no key was found" << std::endl;
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::ifstream back(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(back)),
                            std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  if (written != text) {
    std::cerr << "store_bench: the file written back differs from the one read" << std::endl;
    return -1;
  }
  return best;
}

// Runs program --time n and reads the seconds it prints.
double timeIn(const std::string& program, int n) {
  const std::string command = "'" + program + "' --time " + std::to_string(n);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
  if (::pclose(out) != 0) seconds = -1;
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double exponent(double small, double large, int nSmall, int nLarge) {
  return std::log(large / small) / std::log(static_cast<double>(nLarge) / nSmall);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--time") == 0) {
    const double seconds = timeOne(std::atoi(argv[2]));
    if (seconds < 0) return 1;
    std::printf("%.6f\n", seconds);
    return 0;
  }
  std::string reference;
  if (argc == 3 && std::strcmp(argv[1], "--reference") == 0) {
    reference = argv[2];
  } else if (argc != 1) {
    std::cerr << "usage: store_bench [--reference PROGRAM] | --time KEYS" << std::endl;
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int sizes[] = {(kLargest + 1) / 2, kLargest};
  struct Figures {
    std::vector<double> ours, theirs;
  } figures[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int s = 0; s < 2; ++s) {
      // In turn, so that a change in the machine's load falls on both alike.
      figures[s].ours.push_back(timeIn(self, sizes[s]));
      if (!reference.empty()) figures[s].theirs.push_back(timeIn(reference, sizes[s]));
    }
  }
  double ours[2], theirs[2];
  for (int s = 0; s < 2; ++s) {
    const auto failed = [](const std::vector<double>& v) {
      return std::any_of(v.begin(), v.end(), [](double x) { return x <= 0; });
    };
    if (failed(figures[s].ours) || failed(figures[s].theirs)) {
      std::cerr << "store_bench: a timing run failed" << std::endl;
      return 1;
    }
    ours[s] = median(figures[s].ours);
    theirs[s] = reference.empty() ? 0 : median(figures[s].theirs);
    std::printf("%5d keys: read, lookups, write-back %8.2f ms", sizes[s], ours[s] * 1e3);
    if (!reference.empty()) {
      std::printf("   reference %8.2f ms   ours/reference %.2f", theirs[s] * 1e3,
                  ours[s] / theirs[s]);
    }
    std::printf("\n");
  }
  std::printf("growth %d -> %d keys: exponent %.2f", sizes[0], sizes[1],
              exponent(ours[0], ours[1], sizes[0], sizes[1]));
  if (!reference.empty()) {
    std::printf(" (reference %.2f)", exponent(theirs[0], theirs[1], sizes[0], sizes[1]));
  }
  std::printf("; medians of %d rounds, each the least of 3 tries\n", kRounds);
  return 0;
}
