// What one captured command costs: a trivial program run through the
// platform layer (program lookup, redirection, direct start) against the
// same command text handed to /bin/sh. The program is a copy of true(1)
// named "noop", found through PATH by both, so that the shell cannot
// answer it with a built-in. Prints the ratio layer / shell at
// the end; the layer should take at most half the shell's time. A bare
// posix_spawn of the same program with the same redirection shows what
// starting a process costs on this machine at all.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/posix_platform.h"

extern char** environ;

namespace {

constexpr char kCommand[] = "noop > tmp.log";
constexpr char kLayer[] = "BM_PlatformRunCommand";
constexpr char kShell[] = "BM_ShellSystem";
constexpr char kBare[] = "BM_BarePosixSpawn";

void BM_PlatformRunCommand(benchmark::State& state) {
  pelkin::PosixPlatform platform;
  for (auto _ : state) {
    if (platform.run_command(kCommand) != 0) {
      state.SkipWithError("run_command failed");
      break;
    }
  }
}
BENCHMARK(BM_PlatformRunCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ShellSystem(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system(kCommand) != 0) {
      state.SkipWithError("system failed");
      break;
    }
  }
}
BENCHMARK(BM_ShellSystem)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BarePosixSpawn(benchmark::State& state) {
  const std::string program = std::filesystem::current_path() / "bin/noop";
  char* argv[] = {const_cast<char*>("noop"), nullptr};
  for (auto _ : state) {
    const int fd =
        ::open("tmp.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    int status = 0;
    if (error != 0 || ::waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
  }
}
BENCHMARK(BM_BarePosixSpawn)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps the best time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      for (const char* family : {kLayer, kShell, kBare}) {
        if (name.rfind(family, 0) != 0) continue;
        auto [it, fresh] = best_.emplace(family, run.GetAdjustedRealTime());
        if (!fresh && run.GetAdjustedRealTime() < it->second) {
          it->second = run.GetAdjustedRealTime();
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double best(const char* family) const {
    const auto it = best_.find(family);
    return it == best_.end() ? std::numeric_limits<double>::quiet_NaN()
                             : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path previous = fs::current_path();
  std::string dir =
      (fs::temp_directory_path() / "pelkin-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  fs::current_path(dir);
  // The program lives in a directory of its own at the front of PATH.
  fs::create_directory("bin");
  fs::copy_file("/usr/bin/true", "bin/noop");
  const char* path = std::getenv("PATH");
  const std::string new_path =
      (fs::path(dir) / "bin").string() + ":" + (path != nullptr ? path : "");
  ::setenv("PATH", new_path.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double layer = reporter.best(kLayer);
  const double shell = reporter.best(kShell);
  if (layer == layer && shell == shell && shell > 0) {
    std::printf("layer %.1f us, shell %.1f us, ratio layer/shell %.3f\n", layer,
                shell, layer / shell);
  }
  const double bare = reporter.best(kBare);
  if (bare == bare && shell == shell && shell > 0) {
    std::printf("bare posix_spawn %.1f us, ratio bare/shell %.3f\n", bare,
                bare / shell);
  }

  fs::current_path(previous);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
