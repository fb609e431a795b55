// Tests that need client addresses of their own run again inside a network
// namespace of their own (`unshare -rn`), whose loopback device also holds
// the addresses they ask for, so that a socket can connect from each.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace netns {

// Set in the inner run only.
inline constexpr const char* kChild = "SABLEWICK_PHONE_NETNS_CHILD";

inline bool inside() {
  return std::getenv(kChild) != nullptr;
}

// Runs the test `full_name` ("Suite.name") of this binary again inside a
// network namespace of its own whose loopback device also holds `addresses`,
// and checks that it passed there. Skips when the machine refuses
// unprivileged namespaces.
inline void run_in_namespace(const std::string& full_name, const std::vector<std::string>& addresses) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -rn is refused here";
  std::string setup = "ip link set lo up";
  for (const auto& address : addresses)
    setup += " && ip addr add " + address + " dev lo";
  const std::string command = std::string(kChild) + "=1 unshare -rn sh -c '" + setup + " && exec " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=" + full_name + "' 2>&1";
  std::FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), child) != nullptr)
    output += chunk.data();
  const int status = ::pclose(child);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace netns
