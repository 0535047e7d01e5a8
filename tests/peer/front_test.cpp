// The bridge's front program, what a working directory holds as
// "ipmitool": it links no IPMI library, answers through the run's keeper
// alone when one answers, and otherwise runs the full bridge that setup
// recorded, secret bytes included; a recorded bridge it may not trust is
// not run. The BMC here never answers, so an answer can only come from
// the keeper.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  struct Case {
    const char* name;
    std::string bridge_line;
    mode_t bridge_mode;
    const char* said;
  };
  const std::string missing = "bridge=" + (dir_ / "nothing").string() + "\n";
  const Case cases[] = {
      {"none recorded", "", 0755, "names no bridge program (bridge=)"},
      {"recorded one missing", missing, 0755, "No such file"},
      {"others may change it", bridge_key(), 0757, "chmod go-w"},
      {"its group may change it", bridge_key(), 0775, "chmod go-w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(lanplus_keys() + c.bridge_line);
    ::chmod((dir_ / "pelkin-bridge").c_str(), c.bridge_mode);
    const Ran result = run({"20", "18", "01"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("NOT SENT by bridge: ", 0), 0u) << result.out;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(bmc_.datagrams(), 0);
  }
}

}  // namespace
}  // namespace pelkin::bridge
