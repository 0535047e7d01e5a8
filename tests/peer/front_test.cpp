// The bridge's front program, what a working directory holds as
// "ipmitool": it links no IPMI library, answers through the run's keeper
// alone when one answers, and otherwise runs the full bridge that setup
// recorded, secret bytes included; a recorded bridge it may not trust is
// not run, nor one swapped in after its check. A crash of either program
// while it holds a secret leaves no core file. The BMC here never
// answers, so an answer can only come from the keeper.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace pelkin::bridge {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::run_program;
using testing::SilentBmc;

// What an ELF file asks of the dynamic loader.
struct Linkage {
  bool read = false;
  bool interpreter = false;
  std::vector<std::string> needed;
};

template <typename T>
bool take(const std::string& bytes, std::size_t offset, T& into) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof into) {
    return false;
  }
  std::memcpy(&into, bytes.data() + offset, sizeof into);
  return true;
}

Linkage linkage_of(const std::string& path) {
  const std::string bytes = testing::file_text(path);
  Linkage linkage;
  Elf64_Ehdr header{};
  if (!take(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, 4) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return linkage;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!take(bytes, header.e_phoff + i * header.e_phentsize, segment)) {
      return linkage;
    }
    if (segment.p_type == PT_INTERP) linkage.interpreter = true;
  }
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{}, strings{};
    if (!take(bytes, header.e_shoff + i * header.e_shentsize, section)) {
      return linkage;
    }
    if (section.sh_type != SHT_DYNAMIC) continue;
    if (!take(bytes, header.e_shoff + section.sh_link * header.e_shentsize,
              strings)) {
      return linkage;
    }
    for (std::size_t at = section.sh_offset;
         at + sizeof(Elf64_Dyn) <= section.sh_offset + section.sh_size;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (!take(bytes, at, entry)) return linkage;
      const std::size_t name = strings.sh_offset + entry.d_un.d_val;
      if (entry.d_tag == DT_NEEDED && name < bytes.size()) {
        linkage.needed.emplace_back(bytes.c_str() + name);
      }
    }
  }
  linkage.read = true;
  return linkage;
}

bool links(const Linkage& linkage, const std::string& part) {
  for (const std::string& library : linkage.needed) {
    if (library.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(FrontLinkage, LoadsNoIpmiLibrary) {
  // The full bridge, read the same way, does.
  const Linkage bridge = linkage_of(PELKIN_BRIDGE_BIN);
  ASSERT_TRUE(bridge.read);
  EXPECT_TRUE(links(bridge, "libfreeipmi"));
  const Linkage front = linkage_of(PELKIN_BRIDGE_FRONT_BIN);
  ASSERT_TRUE(front.read);
  for (const char* library : {"freeipmi", "gcrypt", "gpg-error"}) {
    EXPECT_FALSE(links(front, library)) << library;
  }
  if (PELKIN_FRONT_STATIC) {
    EXPECT_FALSE(front.interpreter);
    EXPECT_TRUE(front.needed.empty()) << front.needed.front();
  }
}

// A keeper stand-in on the working directory's socket: takes one request
// frame and gives `answer`.
class FakeKeeper {
 public:
  FakeKeeper(const fs::path& socket_path, std::string answer) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(),
                 sizeof address.sun_path - 1);
    listening_ = listen_fd_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0 &&
                 ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address),
                        sizeof address) == 0 &&
                 ::chmod(socket_path.c_str(), 0600) == 0 &&
                 ::listen(listen_fd_, 1) == 0;
    if (listening_) thread_ = std::thread([this, answer] { serve(answer); });
  }
  ~FakeKeeper() {
    if (thread_.joinable()) {
      const char stop = 0;
      if (::write(wake_[1], &stop, 1) != 1) std::abort();
      thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FakeKeeper(const FakeKeeper&) = delete;
  FakeKeeper& operator=(const FakeKeeper&) = delete;

  bool listening() const { return listening_; }
  // The frame the keeper got, as hexadecimal bytes (after the thread ends).
  std::string frame() {
    if (thread_.joinable()) {
      const char stop = 0;
      if (::write(wake_[1], &stop, 1) != 1) std::abort();
      thread_.join();
    }
    return frame_;
  }

 private:
  void serve(const std::string& answer) {
    pollfd ready[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(ready, 2, -1) <= 0 || (ready[0].revents & POLLIN) == 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    unsigned char length[2];
    if (::recv(fd, length, 2, MSG_WAITALL) == 2) {
      std::vector<unsigned char> body(length[0] | (length[1] << 8));
      const ssize_t got = ::recv(fd, body.data(), body.size(), MSG_WAITALL);
      char hex[4];
      for (ssize_t i = 0; i < got; ++i) {
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", body[i]);
        frame_ += hex;
      }
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
        frame_ += " (answer not sent)";
      }
    }
    ::close(fd);
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  bool listening_ = false;
  std::string frame_;
  std::thread thread_;
};

// A working directory as setup makes it: the front program as "ipmitool",
// the full bridge beside it, recorded in the settings; a password file and
// a silent BMC.
class FrontProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelkin-front-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::copy_file(PELKIN_BRIDGE_FRONT_BIN, dir_ / "ipmitool");
    fs::copy_file(PELKIN_BRIDGE_BIN, dir_ / "pelkin-bridge");
    write(dir_ / "pw", "s3cret-Pa55\n", 0600);
    ASSERT_NE(bmc_.port(), 0u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& path, const std::string& text,
                    mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  std::string lanplus_keys() const {
    return "interface=lanplus\nhost=127.0.0.1\nport=" +
           std::to_string(bmc_.port()) +
           "\nuser=admin\npassword_file=" + (dir_ / "pw").string() +
           "\ntimeout=1\nretries=1\ncipher=3\n";
  }
  std::string bridge_key() const {
    return "bridge=" + (dir_ / "pelkin-bridge").string() + "\n";
  }
  void configure(const std::string& keys) {
    write(dir_ / "ipmitool.conf", keys, 0644);
  }
  Ran run(const std::vector<std::string>& words,
          const std::string& input = "") {
    std::vector<std::string> args = {"ipmitool"};
    args.insert(args.end(), words.begin(), words.end());
    return run_program((dir_ / "ipmitool").string(), args, input);
  }

  fs::path dir_;
  SilentBmc bmc_;
};

TEST_F(FrontProgram, AnswersThroughTheKeeperAlone) {
  configure(lanplus_keys() + bridge_key());
  FakeKeeper keeper(dir_ / ".pelkin-bridge.sock", "20 1C 47 00 5A\n");
  ASSERT_TRUE(keeper.listening());
  const Ran result = run({"20", "18", "47", "83", "02", "@3"}, "abc");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "20 1C 47 00 5A\n");
  EXPECT_EQ(bmc_.datagrams(), 0);
  // Net function, command, three secret bytes; the data; "abc".
  EXPECT_EQ(keeper.frame(), "18 47 03 83 02 61 62 63");
}

// No keeper, or one whose answer does not fit the request: the recorded
// bridge sends the request in a session of its own (to a BMC that never
// answers), with the secret bytes the front read.
TEST_F(FrontProgram, RunsTheRecordedBridgeWhenNoKeeperAnswers) {
  struct Case {
    const char* name;
    const char* keeper_answer;  // nullptr: no keeper
  };
  const Case cases[] = {
      {"no keeper", nullptr},
      {"an answer to another command", "20 1C 01 00 5A\n"},
      {"a keeper that says nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(lanplus_keys() + bridge_key());
    fs::remove(dir_ / ".pelkin-bridge.sock");
    std::optional<FakeKeeper> keeper;
    if (c.keeper_answer != nullptr) {
      keeper.emplace(dir_ / ".pelkin-bridge.sock", c.keeper_answer);
      ASSERT_TRUE(keeper->listening());
    }
    const Ran result = run({"20", "18", "47", "83", "02", "@5"}, "p4ss!");
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out.rfind("NO ANSWER from BMC: ", 0), 0u) << result.out;
    EXPECT_GT(bmc_.datagrams(), 0);
    EXPECT_EQ(result.out.find("p4ss"), std::string::npos);
  }
}

TEST_F(FrontProgram, RunsTheRecordedBridgeInBand) {
  if (fs::exists("/dev/ipmi0")) GTEST_SKIP() << "this machine has a BMC";
  configure(bridge_key());
  const Ran result = run({"20", "18", "01"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind(
                "NO ANSWER from BMC: cannot_open_the_kernel's_IPMI_device", 0),
            0u)
      << result.out;
}

// Setup through a working directory's "ipmitool": the bridge recorded
// there sets up the new directory with the same two programs (in-band, a
// machine without a BMC: setup says that nothing answered).
TEST_F(FrontProgram, SetsUpAnotherDirectory) {
  if (fs::exists("/dev/ipmi0")) GTEST_SKIP() << "this machine has a BMC";
  configure(bridge_key());
  const fs::path other = dir_ / "other";
  const Ran result = run({"setup", other.string()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Bridge ready: "), std::string::npos)
      << result.out << result.err;
  EXPECT_TRUE(testing::file_text(other / "ipmitool") ==
              testing::file_text(PELKIN_BRIDGE_FRONT_BIN));
  EXPECT_TRUE(testing::file_text(other / "pelkin-bridge") ==
              testing::file_text(PELKIN_BRIDGE_BIN));
  EXPECT_NE(testing::file_text(other / "ipmitool.conf")
                .find("bridge=" + (other / "pelkin-bridge").string()),
            std::string::npos);
}

TEST_F(FrontProgram, RunsNoBridgeItMayNotTrust) {
  enum class Stands { kCopy, kNothing, kDirectory, kFifo };
  struct Case {
    const char* name;
    bool recorded;  // whether bridge= names dir/recorded
    Stands stands;  // what stands there
    mode_t mode;    // of the copy
    uid_t owner;    // of the copy: 0 the running user's, else this one's
    const char* said;
  };
  const Case cases[] = {
      {"none recorded", false, Stands::kCopy, 0755, 0,
       "names no bridge program (bridge=)"},
      {"recorded one missing", true, Stands::kNothing, 0, 0, "No such file"},
      {"others may change it", true, Stands::kCopy, 0757, 0, "chmod go-w"},
      {"its group may change it", true, Stands::kCopy, 0775, 0, "chmod go-w"},
      {"another user's", true, Stands::kCopy, 0755, 4242,
       "belongs to another user"},
      {"a directory", true, Stands::kDirectory, 0755, 0,
       "is not a regular file"},
      {"a FIFO", true, Stands::kFifo, 0600, 0, "is not a regular file"},
      {"not executable", true, Stands::kCopy, 0644, 0, "is not executable"},
  };
  const fs::path recorded = dir_ / "recorded";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && ::geteuid() != 0) {
      std::fprintf(stderr, "row \"%s\" needs root to give the file away\n",
                   c.name);
      continue;
    }
    fs::remove_all(recorded);
    if (c.stands == Stands::kCopy) {
      fs::copy_file(PELKIN_BRIDGE_BIN, recorded);
      ASSERT_EQ(::chmod(recorded.c_str(), c.mode), 0);
      if (c.owner != 0) {
        ASSERT_EQ(::chown(recorded.c_str(), c.owner, 0), 0);
      }
    } else if (c.stands == Stands::kDirectory) {
      fs::create_directory(recorded);
    } else if (c.stands == Stands::kFifo) {
      ASSERT_EQ(::mkfifo(recorded.c_str(), c.mode), 0);
    }
    configure(lanplus_keys() +
              (c.recorded ? "bridge=" + recorded.string() + "\n" : ""));
    const Ran result = run({"20", "18", "01"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("NOT SENT by bridge: ", 0), 0u) << result.out;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(bmc_.datagrams(), 0);
  }
}

// A link that another user keeps pointing, now at one file, now at
// another, as fast as it can, while it lives.
class SwappedLink {
 public:
  SwappedLink(const fs::path& link, const fs::path& one, const fs::path& other)
      : link_(link) {
    fs::create_symlink(one, link);
    thread_ = std::thread([this, one, other] {
      const fs::path next = link_.string() + ".next";
      for (bool to_other = true; !stop_; to_other = !to_other) {
        const fs::path& target = to_other ? other : one;
        if (::symlink(target.c_str(), next.c_str()) != 0 ||
            ::rename(next.c_str(), link_.c_str()) != 0) {
          ::unlink(next.c_str());
        }
      }
    });
  }
  ~SwappedLink() {
    stop_ = true;
    thread_.join();
  }
  SwappedLink(const SwappedLink&) = delete;
  SwappedLink& operator=(const SwappedLink&) = delete;

 private:
  fs::path link_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a request under a swapped link came to: the one file's outcome,
// the other's, or something else.
struct Outcomes {
  int one = 0;
  int other = 0;
};

// bridge= names a link that another user keeps pointing, now at the
// recorded bridge, now at a program of theirs that leaves a mark when it
// runs: the front runs the program it checked or none, never the other.
TEST_F(FrontProgram, RunsOnlyTheProgramItChecked) {
  const fs::path link = dir_ / "bridge-link";
  const fs::path impostor = dir_ / "impostor";
  const fs::path mark = dir_ / "impostor-ran";
  write(impostor, "#!/bin/sh\n: > " + mark.string() + "\n", 0757);
  configure("bridge=" + link.string() + "\n");
  Outcomes seen;
  {
    SwappedLink swapped(link, dir_ / "pelkin-bridge", impostor);
    for (int i = 0; i < 200 && !fs::exists(mark); ++i) {
      // Help: the recorded bridge answers at once, and sends nothing.
      const Ran result = run({"--help"});
      if (result.status == 0 &&
          result.out.find("pelkin-bridge setup DIR") != std::string::npos) {
        ++seen.one;
      } else if (result.status == 2 &&
                 result.err.find("chmod go-w " + link.string()) !=
                     std::string::npos) {
        ++seen.other;
      } else {
        ADD_FAILURE() << "status " << result.status << ": " << result.out
                      << result.err;
      }
    }
  }
  EXPECT_FALSE(fs::exists(mark))
      << "after " << seen.one + seen.other << " requests";
  // Both ends of the link were met: the link did move under the front.
  EXPECT_GT(seen.one, 0);
  EXPECT_GT(seen.other, 0);
}

// The settings or the password file is a link that another user keeps
// pointing, now at a good file, now at a FIFO: the FIFO is refused for
// what it is, never opened for reading first (which a device would take
// as a command) and found out after.
TEST_F(FrontProgram, OpensForReadingOnlyWhatItLookedAt) {
  struct Case {
    const char* name;
    const char* file;  // the link, in the directory
    std::string keys;  // the settings when the link is not them
    const char* refused;
  };
  const std::string link_keys =
      "interface=lanplus\nhost=127.0.0.1\npassword_file=" +
      (dir_ / "pw-link").string() + "\n";
  const Case cases[] = {
      {"the settings", "ipmitool.conf", "",
       "ipmitool.conf is a FIFO, not a regular file"},
      {"the password file", "pw-link", link_keys,
       "pw-link is a FIFO, not a regular file"},
  };
  write(dir_ / "good.conf", "interface=open\n", 0644);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "ipmitool.conf");
    if (!c.keys.empty()) configure(c.keys);
    const fs::path good =
        c.keys.empty() ? dir_ / "good.conf" : fs::path(dir_ / "pw");
    Outcomes seen;
    {
      SwappedLink swapped(dir_ / c.file, good, dir_ / "fifo");
      for (int i = 0; i < 200; ++i) {
        // No bridge recorded: a request that passes its checks ends there.
        const Ran result = run({"20", "18", "01"});
        ASSERT_EQ(result.status, 2) << result.out << result.err;
        if (result.err.find("names no bridge program") != std::string::npos) {
          ++seen.one;
        } else if (result.err.find(c.refused) != std::string::npos) {
          ++seen.other;
        } else {
          ADD_FAILURE() << result.err;
          break;
        }
      }
    }
    EXPECT_GT(seen.one, 0);
    EXPECT_GT(seen.other, 0);
    fs::remove(dir_ / c.file);
  }
}

// Whether this build runs under AddressSanitizer, whose runtime keeps
// the programs it watches from dumping core whatever they do.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The kernel's core pattern, its line end removed.
std::string core_pattern() {
  std::string pattern = testing::file_text("/proc/sys/kernel/core_pattern");
  while (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
  return pattern;
}

// The core files in `dir` ("core" or "core.PID").
std::vector<std::string> cores_in(const fs::path& dir) {
  std::vector<std::string> cores;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "core" || name.rfind("core.", 0) == 0) cores.push_back(name);
  }
  return cores;
}

// A crash of the bridge or of the front while it holds the BMC's password
// or a request's secret bytes writes no core file that could hold them.
TEST_F(FrontProgram, LeavesNoCoreWhileItHoldsASecret) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime turns core files off itself";
  }
  if (core_pattern() != "core") {
    GTEST_SKIP() << "the kernel's core pattern is \"" << core_pattern()
                 << "\", not \"core\": core files do not land in the "
                    "working directory";
  }
  // A program that may dump core does so here, or nothing below says
  // anything.
  const pid_t shell =
      testing::start_with_cores("/bin/sh", {"sh", "-c", "kill -6 $$"}, dir_);
  ASSERT_GT(shell, 0);
  const int shell_status = testing::wait_status(shell);
  if (!WIFSIGNALED(shell_status) || !WCOREDUMP(shell_status)) {
    GTEST_SKIP() << "this machine writes no core file for a crash here";
  }
  for (const std::string& core : cores_in(dir_)) fs::remove(dir_ / core);

  configure(lanplus_keys() + bridge_key());
  // A keeper that takes the request and never answers: the front waits
  // on it with the secret bytes in hand.
  const int keeper = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / ".pelkin-bridge.sock").string();
  std::strncpy(address.sun_path, socket_path.c_str(),
               sizeof address.sun_path - 1);
  ASSERT_GE(keeper, 0);
  ASSERT_EQ(
      ::bind(keeper, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0600), 0);
  ASSERT_EQ(::listen(keeper, 1), 0);

  // Bounds for what comes within milliseconds; they only end a failing
  // row sooner.
  constexpr int kBoundMs = 20000;
  // The bridge named as the front runs it: straight to a session of its
  // own, in the directory it is started in.
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    bool front;  // waits on the keeper, else on the BMC's session
  };
  const Case cases[] = {
      {"the bridge, its session opening with the password",
       (dir_ / "pelkin-bridge").string(),
       {"ipmitool-own-session", "20", "18", "01"},
       "",
       false},
      {"the front, asking the keeper with the secret bytes",
       (dir_ / "ipmitool").string(),
       {"ipmitool", "20", "18", "47", "83", "02", "@5"},
       "p4ss!",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bmc_.datagrams();
    const pid_t pid =
        testing::start_with_cores(c.program, c.args, dir_.string(), c.input);
    ASSERT_GT(pid, 0);
    int asked = -1;
    if (c.front) {
      pollfd ready{keeper, POLLIN, 0};
      if (::poll(&ready, 1, kBoundMs) == 1) {
        asked = ::accept4(keeper, nullptr, nullptr, SOCK_CLOEXEC);
      }
      // The whole frame came: two length bytes and nine of the request.
      unsigned char frame[11];
      std::size_t got = 0;
      pollfd more{asked, POLLIN, 0};
      while (asked >= 0 && got < sizeof frame &&
             ::poll(&more, 1, kBoundMs) == 1) {
        const ssize_t n = ::recv(asked, frame + got, sizeof frame - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      EXPECT_EQ(got, sizeof frame);
    } else {
      EXPECT_TRUE(bmc_.wait_for_datagram(kBoundMs));
    }
    ASSERT_EQ(::kill(pid, SIGABRT), 0);
    const int status = testing::wait_status(pid);
    if (asked >= 0) ::close(asked);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_EQ(cores_in(dir_), std::vector<std::string>());
    for (const std::string& core : cores_in(dir_)) fs::remove(dir_ / core);
  }
  ::close(keeper);
}

}  // namespace
}  // namespace pelkin::bridge
