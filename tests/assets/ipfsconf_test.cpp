// Applying an IPFS configuration profile through the daemon's API.
#include "assets/ipfsconf.h"

#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;

std::string first_line(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

TEST(IpfsApplyProfile, posts_each_accepted_profile_to_the_local_api) {
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  for (const std::string name : {"server", "default-networking", "lowpower"}) {
    const auto got = rt::block(ipfsconf::ipfs_apply_profile(name));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), Json({{"applied", name}, {"needs_restart", true}}).dump());
  }
  const auto heads = api.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(first_line(heads[0]), "POST /api/v0/config/profile/apply?arg=server HTTP/1.1");
  EXPECT_EQ(first_line(heads[1]), "POST /api/v0/config/profile/apply?arg=default-networking HTTP/1.1");
  EXPECT_EQ(first_line(heads[2]), "POST /api/v0/config/profile/apply?arg=lowpower HTTP/1.1");
  EXPECT_NE(heads[0].find("Content-Length: 0\r\n"), std::string::npos) << heads[0];
}

TEST(IpfsApplyProfile, other_names_are_refused_without_a_request) {
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  for (const std::string name : {"Server", "low-power", "", "lowpower ", "test", "lowpower&arg=test"}) {
    const auto got = rt::block(ipfsconf::ipfs_apply_profile(name));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "알 수 없는 프로파일입니다.") << name;
  }
  EXPECT_TRUE(api.heads().empty());
}

TEST(IpfsApplyProfile, a_refusal_names_the_status) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {500, "IPFS 파일창고가 거부했습니다: 500 Internal Server Error"},
      {400, "IPFS 파일창고가 거부했습니다: 400 Bad Request"},
      {302, "IPFS 파일창고가 거부했습니다: 302 Found"},
      {555, "IPFS 파일창고가 거부했습니다: 555"},
  };
  for (const auto& c : cases) {
    IpfsApiDouble api(c.status);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    const auto got = rt::block(ipfsconf::ipfs_apply_profile("lowpower"));
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error(), c.text);
  }
}

TEST(IpfsApplyProfile, a_daemon_that_is_not_running_is_an_error_sentence) {
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto got = rt::block(ipfsconf::ipfs_apply_profile("lowpower"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("적용하지 못했습니다: ")) << got.error();
  EXPECT_GT(got.error().size(), std::string("적용하지 못했습니다: ").size());
}

TEST(IpfsApplyProfile, the_command_takes_the_name) {
  IpfsApiDouble api(204);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  lib::Table table;
  ipfsconf::register_commands(table);
  std::promise<lib::Answer> done;
  auto answer = done.get_future();
  table.dispatch(lib::Call{"main", "ipfs_apply_profile", Json{{"name", "server"}},
                           lib::Responder([&done](lib::Answer a) { done.set_value(std::move(a)); })});
  const auto got = answer.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["applied"], "server");
}

}  // namespace
