/*
 * Runs a program as a child process and hands back its exit code, stdout and stderr as one result,
 * with small helpers for temporary directories and whole-file reads and writes. A run builds the
 * child's environment first, spawns it, waits for its end and only then reads the two captured
 * files.
 */
#include "e2e/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace pelkin::e2e {

namespace {

constexpr char kFakeTime[] =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::vector<std::string> environment(int clock_speed) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited values are dropped so that the entries added below are the only ones the child
    // sees.
    if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("FAKETIME", 0) == 0 ||
        entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // The sanitized build's runtime would otherwise refuse a preloaded library
  // ahead of it.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  if (clock_speed != kRealClock) {
    env.push_back(std::string("LD_PRELOAD=") + kFakeTime);
    env.push_back("FAKETIME=+0 x" + std::to_string(clock_speed));
    // Only the wall clock is sped up; the monotonic clock keeps real time.
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  }
  return env;
}

}  // namespace

Result run_in(const std::string& dir, const std::vector<std::string>& argv,
              int clock_speed) {
  Result result;
  const std::string out_path = dir + "/../stdout.txt";
  const std::string err_path = dir + "/../stderr.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so the opens below happen inside dir. A relative dir would
  // make the child open other paths than the ones read back here.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = environment(clock_speed);
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay unchanged until the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal follows the shell's convention: SIGKILL (9) gives 137.
  result.exit_code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelkin-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, leaving the real path in pattern.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace pelkin::e2e
