// A stand-in for a KAWPOW miner: it takes the real argument vector, logs in to
// the pool it is given, and then misbehaves on its output the way real miners
// can, step by step as FAKE_MINER_PLAN says (steps separated by ";"):
//   login          subscribe and authorize on the "-o" pool; print what came back
//   args           print the arguments as one line
//   pidfile:PATH   write the process id to PATH
//   child:PATH     fork a sleeping child in the same process group, its id to PATH
//   line:TEXT      print TEXT and a line end
//   long:N         print N bytes of one line, then "TAIL" and a line end
//   cr:N           print N progress lines each started by a lone "\r"
//   bad            print a line with bytes that are not UTF-8
//   errflood:N     write N bytes to standard error, then print "after flood"
//   exit:C         exit at once with status C
//   fds            print the open descriptors, as "fds 0 1 2 ..."
// After the last step it sleeps until killed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

namespace {

void out(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t k = ::write(fd, s.data(), s.size());
    if (k <= 0) std::_Exit(3);
    s.remove_prefix(static_cast<std::size_t>(k));
  }
}

void write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) std::_Exit(4);
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

std::string arg_after(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "";
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return line;
}

// JSON strings from the command line: only the quote and the backslash need care here.
std::string quoted(std::string_view s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o + "\"";
}

void login(const std::vector<std::string>& args) {
  std::string pool = arg_after(args, "-o");
  const std::string scheme = "stratum+tcp://";
  if (pool.rfind(scheme, 0) != 0) {
    out(1, "login: no stratum scheme\n");
    return;
  }
  pool = pool.substr(scheme.size());
  const auto colon = pool.rfind(':');
  if (colon == std::string::npos) {
    out(1, "login: no port\n");
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(pool.c_str() + colon + 1)));
  if (::inet_pton(AF_INET, pool.substr(0, colon).c_str(), &sa.sin_addr) != 1) {
    out(1, "login: not a loopback address\n");
    return;
  }
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    out(1, "login: pool unreachable\n");
    return;
  }
  out(s, "{\"id\":1,\"method\":\"mining.subscribe\",\"params\":[\"fake-miner/1.0\"]}\n");
  const std::string subscribed = read_line(s);
  out(s, "{\"id\":2,\"method\":\"mining.authorize\",\"params\":[" + quoted(arg_after(args, "-u")) + "," +
             quoted(arg_after(args, "-p")) + "]}\n");
  const std::string authorized = read_line(s);
  ::close(s);
  out(1, "login " + authorized + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* plan_env = std::getenv("FAKE_MINER_PLAN");
  std::string_view plan = plan_env ? plan_env : "";
  while (!plan.empty()) {
    const auto semi = plan.find(';');
    const std::string step(plan.substr(0, semi));
    plan = semi == std::string_view::npos ? std::string_view() : plan.substr(semi + 1);
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "login") {
      login(args);
    } else if (verb == "args") {
      std::string line = "args";
      for (const auto& a : args)
        line += " " + a;
      out(1, line + "\n");
    } else if (verb == "pidfile") {
      write_file(value, std::to_string(::getpid()));
    } else if (verb == "child") {
      const pid_t child = ::fork();
      if (child == 0) {
        for (;;)
          ::pause();
      }
      write_file(value, std::to_string(child));
    } else if (verb == "line") {
      out(1, value + "\n");
    } else if (verb == "long") {
      out(1, std::string(std::stoul(value), 'x') + "TAIL\n");
    } else if (verb == "cr") {
      for (unsigned long i = 0, n = std::stoul(value); i < n; ++i)
        out(1, "\rspeed " + std::to_string(i));
    } else if (verb == "bad") {
      out(1, std::string("\xff\xfe ok \xc3\x28 \xe2\x82\n"));
    } else if (verb == "errflood") {
      const std::string block(64 * 1024, 'e');
      for (unsigned long left = std::stoul(value); left > 0;) {
        const auto n = left < block.size() ? left : block.size();
        out(2, std::string_view(block).substr(0, n));
        left -= n;
      }
      out(1, "after flood\n");
    } else if (verb == "fds") {
      std::vector<int> fds;
      DIR* dir = ::opendir("/proc/self/fd");
      const int own = dir ? ::dirfd(dir) : -1;
      while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own) fds.push_back(fd);
      }
      if (dir) ::closedir(dir);
      std::sort(fds.begin(), fds.end());
      std::string line = "fds";
      for (int fd : fds)
        line += " " + std::to_string(fd);
      out(1, line + "\n");
    } else if (verb == "exit") {
      std::_Exit(std::atoi(value.c_str()));
    }
  }
  for (;;)
    ::pause();
}
