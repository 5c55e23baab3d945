/*
 * Puts a FIFO, socket, directory or device at a path, tells later whether it is still there, and
 * starts programs with missing or broken standard descriptors. Making and checking share one table
 * of device numbers and system paths, so a symbolic link left where mknod failed is recognised as
 * its device. The two run functions alter descriptors inside the callback given to run_child, just
 * before execv, so the program inherits them.
 */
#include "tests/reliability/special_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace hostile {
namespace {

struct device {
  const char* system_path;
  unsigned major_number;
  unsigned minor_number;
};

// A null system_path means there is no link to fall back on. The default row also answers for
// FIFOs, sockets and directories when still_special asks.
device device_of(special kind) {
  switch (kind) {
    case special::null_device:
      return {"/dev/null", 1, 3};
    case special::zero_device:
      return {"/dev/zero", 1, 5};
    case special::full_device:
      return {"/dev/full", 1, 7};
    default:
      // A loop device number far above any the system makes: the node opens nothing.
      return {nullptr, 7, 250};
  }
}

}  // namespace

const char* special_name(special kind) {
  switch (kind) {
    case special::fifo:
      return "FIFO";
    case special::socket:
      return "socket";
    case special::null_device:
      return "null device";
    case special::zero_device:
      return "zero device";
    case special::full_device:
      return "full device";
    case special::block_device:
      return "block device";
    case special::directory:
      return "directory";
  }
  return "?";
}

bool make_special(const std::string& path, special kind) {
  ::unlink(path.c_str());
  switch (kind) {
    case special::fifo:
      return ::mkfifo(path.c_str(), 0666) == 0;
    case special::directory:
      return ::mkdir(path.c_str(), 0777) == 0;
    case special::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The path must fit with its closing zero: with the 108 bytes Linux gives sun_path, 107
      // characters pass and 108 are refused.
      if (path.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (s < 0) return false;
      // Binding creates the node, which outlives the descriptor closed below, so the socket stays
      // in the folder with nobody listening.
      const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(s);
      return bound;
    }
    default: {
      const device d = device_of(kind);
      const mode_t type = kind == special::block_device ? S_IFBLK : S_IFCHR;
      if (::mknod(path.c_str(), type | 0666, makedev(d.major_number, d.minor_number)) == 0) {
        return true;
      }
      return d.system_path != nullptr && ::symlink(d.system_path, path.c_str()) == 0;
    }
  }
  return false;
}

bool still_special(const std::string& path, special kind) {
  struct stat info;
  // lstat keeps a link put in place of a FIFO, say, from passing as what it points to.
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode) && device_of(kind).system_path != nullptr) {
    // readlink adds no closing zero; the zeroed array and the byte held back supply it. A target
    // cut at 63 characters cannot equal a nine-character path such as /dev/null.
    char target[64] = {};
    if (::readlink(path.c_str(), target, sizeof target - 1) < 0) return false;
    if (std::string(target) != device_of(kind).system_path) return false;
    // Replaces the link's mode with the device's, or the character device test below would fail.
    if (::stat(path.c_str(), &info) != 0) return false;
  }
  switch (kind) {
    case special::fifo:
      return S_ISFIFO(info.st_mode);
    case special::socket:
      return S_ISSOCK(info.st_mode);
    case special::block_device:
      return S_ISBLK(info.st_mode);
    case special::directory:
      return S_ISDIR(info.st_mode);
    default:
      return S_ISCHR(info.st_mode);
  }
}

test_support::program_result run_with_closed(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& directory,
                                             const std::vector<int>& closed,
                                             int timeout_seconds) {
  return test_support::run_child(directory, timeout_seconds, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Closed last, since a file opened afterwards takes the lowest free number: with 1 closed, it
    // could become standard output.
    for (int descriptor : closed) ::close(descriptor);
    execv(program.c_str(), argv.data());
  });
}

test_support::program_result run_into_broken_pipe(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string& directory,
                                                  int timeout_seconds) {
  return test_support::run_child(directory, timeout_seconds, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe(ends) != 0) return;
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    ::signal(SIGPIPE, SIG_DFL);
    // SIGPIPE is back at its default because an ignored signal stays ignored across execv, and
    // writes would then fail with EPIPE instead of ending the program.
    execv(program.c_str(), argv.data());
  });
}

}  // namespace hostile
