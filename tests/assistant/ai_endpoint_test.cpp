// The rules for an OpenAI-compatible endpoint (against the sentences the
// owner reads and against Node's URL reader), the hosts plain http may reach,
// and the AI client: no redirect followed, plain http only to this network.
#include "assistant/ai_endpoint.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_endpoint_fixture.h"
#include "support/oracle.h"

namespace ai_endpoint_test {
namespace {

using doubles::HttpReply;

constexpr const char* kBase = "AI 주소를 다시 입력하세요. HTTPS 또는 로컬 HTTP 주소를 사용하세요.";
constexpr const char* kModel = "AI 서버에 설치된 모델 이름을 입력하세요.";
constexpr const char* kKey = "API 키를 줄바꿈 없이 다시 입력하세요.";
constexpr const char* kParts = "AI 주소에서 아이디·비밀번호·물음표 뒤 값을 빼고 다시 저장하세요.";
constexpr const char* kPlain = "HTTP는 로컬·사설망의 키 없는 AI만 사용할 수 있습니다. 원격 AI는 HTTPS로 바꾸세요.";

struct RuleCase {
  std::string base;
  std::string model;
  std::string key;
  std::string want;  // the normalised base, or the sentence
};

TEST(EndpointRules, each_rule_answers_its_own_sentence_in_order) {
  const std::string ok_model = "llama3";
  const std::vector<RuleCase> cases = {
      {"http://localhost:11434/v1/", ok_model, "", "http://localhost:11434/v1"},
      {"http://localhost:11434/v1/", ok_model, "sk-some-key-of-length", kPlain},
      {"http://192.168.0.20:11434/v1/", ok_model, "", "http://192.168.0.20:11434/v1"},
      {"https://[::1]", ok_model, "", "https://[::1]"},
      {"HTTPS://AI.Example:443/V1//", ok_model, "k", "https://ai.example/V1"},
      {"http://169.254.1.1/v1", ok_model, "", kPlain},
      {"http://[fe80::1]/v1", ok_model, "", kPlain},
      {"http://0.0.0.0:8080", ok_model, "", kPlain},
      {"http://100.64.0.1", ok_model, "", kPlain},
      {"http://[::ffff:10.0.0.1]", ok_model, "", kPlain},
      {"http://printer.local", ok_model, "", kPlain},
      {"http://[fd12::5]:8000", ok_model, "", "http://[fd12::5]:8000"},
      {"http://172.31.255.1", ok_model, "", "http://172.31.255.1"},
      {"http://172.32.0.1", ok_model, "", kPlain},
      {"http://localhost/v1", ok_model, "  ", "http://localhost/v1"},  // a blank key is no key
      {"https://[::1]/v1?x=1", ok_model, "", kParts},
      {"https://[::1]/v1?", ok_model, "", kParts},
      {"https://10.0.0.2/v1#", ok_model, "", kParts},
      {"https://user@10.0.0.2/v1", ok_model, "", kParts},
      {"https://:pw@10.0.0.2/v1", ok_model, "", kParts},
      {"https://10.0.0.2:0/v1", ok_model, "", kParts},
      {"ftp://10.0.0.2/v1", ok_model, "", kPlain},
      {"file:///srv/ai", ok_model, "", kParts},
      {"not a url", ok_model, "", kBase},
      {"", ok_model, "", kBase},
      {"  https://ai.example/v1  ", ok_model, "", "https://ai.example/v1"},
      {"https://ai.example/v1\n", ok_model, "", kBase},
      {"https://ai.example/\xc2\x85", ok_model, "", kBase},  // U+0085
      {"https://ai.example/v1", std::string(200, 'm'), "", "https://ai.example/v1"},
      {"https://ai.example/v1", std::string(201, 'm'), "", kModel},
      {"https://ai.example/v1", "   ", "", kModel},
      {"https://ai.example/v1", "llama\t3", "", kModel},
      {"https://ai.example/v1", ok_model, std::string(4096, 'k'), "https://ai.example/v1"},
      {"https://ai.example/v1", ok_model, std::string(4097, 'k'), kKey},
      {"https://ai.example/v1", ok_model, "sk-\x7f", kKey},
      // The first failing rule decides: the address before the model, the model before the key.
      {"bad\n", "", "\n", kBase},
      {"not a url", "", "\n", kModel},
      {"not a url", ok_model, "\n", kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.base).dump() + " model " + Json(c.model.substr(0, 20)).dump() + " key size " +
                 std::to_string(c.key.size()));
    const auto got = ai_endpoint::validate(c.base, c.model, c.key);
    EXPECT_EQ(got ? *got : got.error(), c.want);
  }
}

TEST(EndpointRules, the_untrimmed_address_counts_towards_its_limit) {
  const std::string base = "https://ai.example/" + std::string(2048 - 19, 'a');
  ASSERT_EQ(base.size(), 2048u);
  EXPECT_TRUE(ai_endpoint::validate(base, "m", ""));
  EXPECT_EQ(ai_endpoint::validate(" " + base, "m", "").error(), kBase);
}

TEST(EndpointRules, local_hosts_are_this_computer_and_the_private_ranges_only) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},       {"LOCALHOST", false},      {"127.0.0.1", true},     {"127.255.1.2", true},
      {"10.1.2.3", true},        {"172.16.0.1", true},      {"172.31.0.1", true},    {"172.15.0.1", false},
      {"192.168.1.1", true},     {"192.169.1.1", false},    {"[::1]", true},         {"::1", true},
      {"[fc00::1]", true},       {"[fdff::1]", true},       {"[fe80::1]", false},    {"[::ffff:7f00:1]", false},
      {"0.0.0.0", false},        {"169.254.0.1", false},    {"100.64.0.1", false},   {"8.8.8.8", false},
      {"printer.local", false},  {"localhost.", false},     {"[::]", false},         {"", false},
  };
  for (const auto& [host, local] : cases)
    EXPECT_EQ(ai_endpoint::local_host(host), local) << host;
}

// What the rules decide, derived from Node's reading of each address, must be
// what validate decides from ours; the normalised form is Node's href.
TEST(EndpointRules, addresses_read_as_node_reads_them) {
  const std::vector<std::string> texts = {
      "https://ai.example/v1",       "HTTPS://AI.EXAMPLE:443/v1/",   "https://ai.example:8443",
      "https://ai.example:0443/v1",  "http://127.0.0.1:11434/v1/",   "http://2130706433/v1",
      "http://0x7f.1/",              "http://[0:0:0:0:0:0:0:1]:80/", "http://[FD00::1]/",
      "http://10.0.0.1./v1",         "https://bücher.example/v1",    "https://ai.example/a/../b/./c/",
      "https://ai.example/%2e%2E/x", "https://ai.example/sp ace",    "https:ai.example/v1",
      "https:\\\\ai.example\\v1",     "https://ai.example/v1?",       "https://ai.example/v1#",
      "https://u:@ai.example/",      "https://:p@ai.example/",       "https://@ai.example/",
      "https://ai.example:65536/",   "https://ai.example:0/",        "http://[::ffff:192.168.0.1]/",
      "ftp://10.0.0.1/",             "ws://10.0.0.1/",               "mailto:ai@example.com",
      "https://",                    "https://exa mple/",            "http://192.168.0.256/",
      "http://0300.0250.0.1/v1",     "http://172.16.0.1:8080/v1///", "https://[::1]",
  };
  const Json node = oracle::run("weburl.mjs", Json(texts));
  ASSERT_EQ(node.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const Json& url = node[i];
    const auto ours = ai_endpoint::validate(texts[i], "m", "");
    std::string want;
    if (url.is_null()) {
      want = kBase;
    } else if (url["username"] != "" || url["password"] != "" || url["query"].get<bool>() ||
               url["fragment"].get<bool>() || url["hostname"] == "" || url["port"] == "0") {
      want = kParts;
    } else if (url["protocol"] == "https:" ||
               (url["protocol"] == "http:" && ai_endpoint::local_host(url["hostname"].get<std::string>()))) {
      want = url["href"].get<std::string>();
      while (!want.empty() && want.back() == '/')
        want.pop_back();
    } else {
      want = kPlain;
    }
    EXPECT_EQ(ours ? *ours : ours.error(), want);
  }
}

class AiClient : public EndpointWorld {};

TEST_F(AiClient, hands_a_redirect_back_instead_of_following_it) {
  doubles::ProviderDouble elsewhere{doubles::SameCaAs{provider}};
  provider.on("GET", "/v1/models", doubles::ProviderDouble::redirect(elsewhere.base_url() + "/v1/models", 302));
  elsewhere.on("GET", "/v1/models", HttpReply::json(doubles::ProviderDouble::openai_models({"gpt-5"})));
  auto client = ai_endpoint::client();
  ASSERT_TRUE(client) << client.error();
  const auto answer = client->get(provider.base_url() + "/v1/models");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AiClient, reaches_a_keyless_local_server_over_plain_http_and_nothing_else) {
  doubles::ProviderDouble local{doubles::PlainHttp{}};
  local.on("GET", "/v1/models", HttpReply::json(doubles::ProviderDouble::openai_models({"llama3"})));
  auto client = ai_endpoint::client();
  ASSERT_TRUE(client) << client.error();
  const auto plain = client->get(local.base_url() + "/v1/models");
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->status, 200);

  // With a key the request never leaves: it would cross the network readable.
  const auto keyed = client->get(local.base_url() + "/v1/models", {{"Authorization", "Bearer sk-secret-secret"}});
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().stage, https::Stage::Refused);
  EXPECT_EQ(local.requests().size(), 1u);
}

TEST_F(AiClient, caps_text_answers) {
  provider.on("GET", "/big", doubles::ProviderDouble::huge(https::kTextBodyCap + 4096));
  auto client = ai_endpoint::client();
  ASSERT_TRUE(client);
  const auto answer = client->get(provider.base_url() + "/big");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, https::Stage::TooLarge);
}

}  // namespace
}  // namespace ai_endpoint_test
