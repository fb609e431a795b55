// The printed table codes: the order link of each table, the sheet on the
// Desktop (or the home folder), its failures, and the printed-address check.
#include "server/table_qr.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "server/server_state.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace table_qr_test {
namespace {

namespace fs = std::filesystem;
using std::string;

TEST(TableLink, encodes_the_label_for_this_computer_or_the_makers_web_shop) {
  const testing_support::EnvGuard maker("SABLEWICK_MAKER_SHOP_URL", "https://maker.test/");
  struct Case {
    string label, ip, asset, link;
  } cases[] = {
      {"3", "192.168.0.7", "", "http://192.168.0.7:8790/?table=3"},
      {"A&<>", "192.168.0.7", "", "http://192.168.0.7:8790/?table=A%26%3C%3E"},
      {"창가", "10.0.0.2", "", "http://10.0.0.2:8790/?table=%EC%B0%BD%EA%B0%80"},
      {"룸 1", "10.0.0.2", "SHOP/카페", "https://maker.test/s?a=SHOP%2F%EC%B9%B4%ED%8E%98&table=%EB%A3%B8%201"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::table_link(c.label, c.ip, c.asset), c.link) << c.label;
}

// A home folder of its own, the app folder inside it, links that use the
// given address (the probe finds none) and an opener that does nothing.
class TableSheet : public testing::Test {
 protected:
  TableSheet() { **state.shop->lock() = Json{{"name", "봄 & <카페>"}}; }

  fs::path desktop() const { return home.path() / "Desktop"; }
  string sheet(const fs::path& folder) const { return testing_support::read_file(folder / "테이블QR.html"); }
  void chain_asset(const string& asset) const {
    testing_support::write_file(app / "shop.json", Json{{"name", "봄"}, {"chain_asset", asset}}.dump());
  }

  testing_support::TempDir home;
  fs::path app = home.path() / "app";
  testing_support::EnvGuard home_env{"HOME", home.path().string()};
  testing_support::EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
  testing_support::EnvGuard probe{"SABLEWICK_ROUTE_PROBE_ADDR", "no-probe"};
  testing_support::EnvGuard opener{"SABLEWICK_FILE_OPENER", "/bin/true"};
  testing_support::EnvGuard maker{"SABLEWICK_MAKER_SHOP_URL", "https://maker.test"};
  server::ServerState state;
};

TEST_F(TableSheet, refuses_an_empty_list) {
  const auto answer = server::table_qr_sheet(state, "192.168.0.7", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "테이블을 하나 이상 적어 주세요.");
  EXPECT_FALSE(fs::exists(home.path() / "테이블QR.html"));
}

TEST_F(TableSheet, writes_one_card_per_label_on_the_desktop) {
  fs::create_directories(desktop());
  const auto answer = server::table_qr_sheet(state, "192.168.0.7", {"1", "  ", " A&<> ", "창가"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["path"], (desktop() / "테이블QR.html").string());
  EXPECT_EQ((*answer)["count"], 4);  // the blank label counts, though it makes no card
  EXPECT_EQ((*answer)["say"], "브라우저에서 열었습니다. ⌘P 를 누르면 인쇄됩니다.");

  const string html = sheet(desktop());
  EXPECT_NE(html.find("<html lang=\"ko\">"), string::npos);
  EXPECT_NE(html.find("<title>테이블 QR — 봄 &amp; &lt;카페&gt;</title>"), string::npos);
  EXPECT_NE(html.find("<p class=\"tip\">인쇄하려면 ⌘P 를 누르세요. 점선을 따라 잘라 테이블에 두시면 됩니다.</p>"),
            string::npos);
  // Cards in the order given, each with the QR of its own link.
  const string want[][2] = {{"1", "http://192.168.0.7:8790/?table=1"},
                            {"A&amp;&lt;&gt;", "http://192.168.0.7:8790/?table=A%26%3C%3E"},
                            {"창가", "http://192.168.0.7:8790/?table=%EC%B0%BD%EA%B0%80"}};
  std::size_t at = 0;
  for (const auto& [label, link] : want) {
    const string card = "<div class=\"c\"><div class=\"t\">" + label + "</div>" + *server::qr_svg(link) +
                        "<div class=\"n\">봄 &amp; &lt;카페&gt;</div></div>";
    const auto found = html.find(card, at);
    ASSERT_NE(found, string::npos) << label;
    at = found + card.size();
  }
  std::size_t cards = 0;
  for (auto p = html.find("class=\"c\""); p != string::npos; p = html.find("class=\"c\"", p + 1)) ++cards;
  EXPECT_EQ(cards, 3u);
}

// A Korean desktop names its desktop folder "바탕화면"; the sheet lands there.
TEST_F(TableSheet, lands_on_the_desktop_the_desktop_names) {
  const testing_support::EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
  fs::create_directories(desktop());
  fs::create_directories(home.path() / "바탕화면");
  testing_support::write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n");
  const auto answer = server::table_qr_sheet(state, "192.168.0.7", {"1"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["path"], (home.path() / "바탕화면" / "테이블QR.html").string());
}

TEST_F(TableSheet, a_single_blank_label_writes_a_sheet_without_cards) {
  const auto answer = server::table_qr_sheet(state, "192.168.0.7", {" "});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["count"], 1);
  // No Desktop folder: the sheet lands in the home folder.
  EXPECT_EQ((*answer)["path"], (home.path() / "테이블QR.html").string());
  EXPECT_EQ(sheet(home.path()).find("class=\"c\""), string::npos);
}

TEST_F(TableSheet, links_go_to_the_makers_web_shop_while_the_shop_has_a_chain_asset) {
  chain_asset(" SHOP ");
  ASSERT_TRUE(server::table_qr_sheet(state, "192.168.0.7", {"3"}));
  EXPECT_NE(sheet(home.path()).find(*server::qr_svg("https://maker.test/s?a=SHOP&table=3")), string::npos);

  chain_asset("   ");
  ASSERT_TRUE(server::table_qr_sheet(state, "192.168.0.7", {"3"}));
  EXPECT_NE(sheet(home.path()).find(*server::qr_svg("http://192.168.0.7:8790/?table=3")), string::npos);

  testing_support::write_file(app / "shop.json", "{not json");
  ASSERT_TRUE(server::table_qr_sheet(state, "192.168.0.7", {"3"}));
  EXPECT_NE(sheet(home.path()).find(*server::qr_svg("http://192.168.0.7:8790/?table=3")), string::npos);
}

TEST_F(TableSheet, prefers_the_address_this_computer_finds) {
  const testing_support::EnvGuard found("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
  ASSERT_TRUE(server::table_qr_sheet(state, "192.168.0.7", {"3"}));
  EXPECT_NE(sheet(home.path()).find(*server::qr_svg("http://127.0.0.1:8790/?table=3")), string::npos);
}

TEST_F(TableSheet, says_when_the_sheet_cannot_be_written_or_opened) {
  fs::create_directories(home.path() / "테이블QR.html" / "inside");  // a folder where the file goes
  const auto unwritable = server::table_qr_sheet(state, "192.168.0.7", {"1"});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("파일을 쓰지 못했습니다: ")) << unwritable.error();
  fs::remove_all(home.path() / "테이블QR.html");

  const testing_support::EnvGuard broken("SABLEWICK_FILE_OPENER", "/bin/false");
  const auto unopened = server::table_qr_sheet(state, "192.168.0.7", {"1"});
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(unopened.error().starts_with("브라우저를 열지 못했습니다: ")) << unopened.error();
  EXPECT_TRUE(fs::exists(home.path() / "테이블QR.html"));  // the sheet stays written

  const testing_support::EnvGuard missing("SABLEWICK_FILE_OPENER", (home.path() / "no-such-opener").string());
  const auto unstarted = server::table_qr_sheet(state, "192.168.0.7", {"1"});
  ASSERT_FALSE(unstarted);
  EXPECT_TRUE(unstarted.error().starts_with("브라우저를 열지 못했습니다: ")) << unstarted.error();
}

TEST(AddressCheck, warns_only_when_a_real_printed_address_moved) {
  const testing_support::EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
  struct Case {
    string printed;
    bool changed;
  } cases[] = {{"127.0.0.1", false}, {"", false}, {"192.168.0.7", true}};
  for (const auto& c : cases) {
    server::ServerState state;
    **state.printed_ip->lock() = c.printed;
    const Json answer = server::address_check(state);
    EXPECT_EQ(answer, (Json{{"now", "127.0.0.1"}, {"printed", c.printed}, {"changed", c.changed}})) << c.printed;
  }
  // Nothing found now: "now" is the loopback address, which never counts as
  // the printed one having moved when it was printed as loopback too.
  const testing_support::EnvGuard none("SABLEWICK_ROUTE_PROBE_ADDR", "no-probe");
  server::ServerState state;
  **state.printed_ip->lock() = "127.0.0.1";
  EXPECT_EQ(server::address_check(state), (Json{{"now", "127.0.0.1"}, {"printed", "127.0.0.1"}, {"changed", false}}));
}

}  // namespace
}  // namespace table_qr_test
