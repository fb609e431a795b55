// A sealed-off home for the login-item tests: HOME, XDG_CONFIG_HOME and the
// app folder in a temporary folder, and a PATH whose only `systemctl` is a
// script that records its arguments, so nothing reaches the real user's
// login items or service manager.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace login_testing {

namespace fs = std::filesystem;

class LoginTest : public testing::Test {
 protected:
  testing_support::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path config_ = tmp_ / "config";
  fs::path app_ = tmp_ / "app";
  fs::path bin_ = tmp_ / "bin";
  testing_support::EnvGuard home_env_{"HOME", home_.string()};
  testing_support::EnvGuard xdg_env_{"XDG_CONFIG_HOME", config_.string()};
  testing_support::EnvGuard agents_env_{"ZULTO_VEZAV_LAUNCHAGENTS", std::nullopt};
  testing_support::EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  testing_support::EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};

  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(app_);
    fake_systemctl("exit 0\n");
  }

  // Replaces the recording systemctl; `tail` is the rest of its script.
  void fake_systemctl(const std::string& tail) const {
    write_program(bin_ / "systemctl",
                  "#!/bin/sh\necho \"$*\" >> '" + (tmp_ / "systemctl.log").string() + "'\n" + tail);
  }

  static void write_program(const fs::path& path, const std::string& script) {
    testing_support::write_file(path, script);
    fs::permissions(path, fs::perms(0755));
  }

  // Each systemctl call's arguments, in order.
  std::vector<std::string> systemctl_calls() const {
    std::vector<std::string> lines;
    const std::string log = testing_support::read_file(tmp_ / "systemctl.log");
    std::size_t from = 0;
    while (from < log.size()) {
      const auto nl = log.find('\n', from);
      lines.push_back(log.substr(from, nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    return lines;
  }

  fs::path launch_agents() const { return home_ / "Library" / "LaunchAgents"; }
  fs::path unit_dir() const { return config_ / "systemd" / "user"; }
};

}  // namespace login_testing
