// Every command the program registers is called by one of its pages, unless
// it is one of the commands no page calls by design (served for the phone
// server, the assistant's tools, the other windows' own code or the tray).
// The pages are read as the program embeds them: what Vite built and the
// program serves to its windows, so a module that no page imports counts
// for nothing.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/embedded.h"
#include "shell/lib.h"

namespace {

// Registered and served like every other command, and called by no page.
const std::set<std::string> kPageLess = {
      "abandon_tx", "add_months", "address_assets", "address_check", "address_history", "address_pool",
      "address_restrictions", "addresses_with_tag", "ai_answer", "ai_answer_any", "ai_chat", "artist_pubkey",
      "auto_usage", "autostart_audit", "autostart_tidy", "awake_status", "backup_now", "booking_slots",
      "broadcast_message", "build_metadata", "can_receive", "chain_address", "chain_ipfs_link", "channel_leave",
      "channels_mine", "check_address", "check_alive", "cloud_unlock", "companion_show", "confirmation_policy",
      "counter_confirmations", "directions_links", "distance_m", "electrum_status", "exclusive_check",
      "fee_rate_get", "fee_rate_set", "freeze", "holds_asset", "hours_save", "ipfs_keep_url", "is_open",
      "keypool_fill", "lan_revocation_update", "lan_store_set", "ledger_csv", "list_shops", "load_orders",
      "member_privacy_get", "nostr_publish", "note_our_tx", "pay_order", "peer_add", "peer_list", "peer_remove",
      "rebuild_delivered", "rebuild_members", "received_by_address", "recommend_setup", "recovery_status", "recv_qr",
      "rehearse_confirm", "rehearse_stop", "reward_cancel", "reward_status", "role_catalogue", "role_limits",
      "rotate_role_token", "sample_check", "sellable_assets", "send_from", "session_book", "session_cancel",
      "session_list", "session_remove", "session_save", "set_manual", "shop_asset_name", "shop_history",
      "shop_pubkey", "shopkey_origin", "split_payment", "staff_refund", "staff_refund_limits", "stock_left",
      "subscribe", "tag_address", "tags_for_address", "talk_replies", "theme_read", "ticket_find",
      "ticket_to_member", "ticket_use", "trade_get", "trade_list", "transfer_ownership", "tx_detail", "unfreeze",
      "untag_address", "verify_message", "wallet_send_signed", "wallet_view", "watch_add", "withdraw_offer",
      "zibo_tool_registry",

};

std::set<std::string> manifest_names() {
  std::ifstream in(std::string(SABLEWICK_SOURCE_DIR) + "/src/shell/command_manifest.tsv");
  std::set<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name;
    row >> name;
    out.insert(name);
  }
  return out;
}

// The quoted words ("…", '…' or `…` around lower-case letters and
// underscores only) of built page code, and those of them that are the first
// argument of a call: `e("ledger_sweep",…)`. One pass, for the megabytes of
// the built scripts.
struct Words {
  std::set<std::string> quoted;
  std::set<std::string> first_argument;
};

Words words_of(std::string_view code) {
  Words out;
  const auto word_char = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char q = code[i];
    if (q != '"' && q != '\'' && q != '`') continue;
    std::size_t j = i + 1;
    while (j < code.size() && word_char(code[j])) ++j;
    if (j == i + 1 || j >= code.size() || code[j] != q) continue;
    std::string word(code.substr(i + 1, j - i - 1));
    std::size_t k = i;
    while (k > 0 && (code[k - 1] == ' ' || code[k - 1] == '\n' || code[k - 1] == '\t')) --k;
    if (k >= 2 && code[k - 1] == '(' && name_char(code[k - 2])) out.first_argument.insert(word);
    out.quoted.insert(std::move(word));
    i = j;
  }
  return out;
}

// Whether built page code calls `name`. A name with an underscore is
// distinctive: any quoted use counts, so a table of commands that a loop
// calls counts too. A plain word ("refund", "inbox") is also a kind, a tab or
// a class name, so it counts only as the first argument of a call.
bool calls(const Words& words, const std::string& name) {
  return name.find('_') == std::string::npos ? words.first_argument.contains(name) : words.quoted.contains(name);
}

bool calls(std::string_view code, const std::string& name) {
  return calls(words_of(code), name);
}

// Every script and page the program embeds, in one text.
std::string built_pages() {
  std::string all;
  for (const auto path : embedded::paths()) {
    if (!path.ends_with(".js") && !path.ends_with(".html")) continue;
    const auto file = embedded::find(path);
    if (!file) continue;
    all += embedded::unpack(*file);
    all += '\n';
  }
  return all;
}

TEST(PageCalls, a_call_is_told_from_a_word_that_only_looks_like_a_command) {
  struct Sample {
    const char* code;
    const char* name;
    bool called;
  };
  const Sample cases[] = {
      {R"(await e("ledger_sweep",{minConf:1}))", "ledger_sweep", true},
      {R"(const C=[[t,"chain_overview",P]];)", "chain_overview", true},
      {R"(x('today_ymd',{nowUnix:n}))", "today_ymd", true},
      {R"(e("ledger_sweeps"))", "ledger_sweep", false},
      {R"(n.kind==="refund")", "refund", false},
      {R"(await a("refund",{toAddress:r}))", "refund", true},
      {R"(i=[c("send"),c( 'inbox')])", "inbox", true},
      {R"(// wallet_since)", "wallet_since", false},
  };
  for (const auto& c : cases) EXPECT_EQ(calls(c.code, c.name), c.called) << c.code;
}

TEST(PageCalls, the_lists_name_only_commands_of_the_manifest_and_never_one_twice) {
  const auto manifest = manifest_names();
  for (const auto& name : kPageLess) {
    EXPECT_TRUE(manifest.contains(name)) << name;
  }
  EXPECT_EQ(kPageLess.size(), 105u);
}

TEST(PageCalls, every_registered_command_is_called_by_a_page_or_called_by_none_by_design) {
  const std::string pages = built_pages();
  ASSERT_GT(pages.size(), 100000u) << "no pages embedded";
  const Words words = words_of(pages);
  for (const auto& name : manifest_names()) {
    if (kPageLess.contains(name)) continue;
    if (lib::commands().find(name) == nullptr) continue;
    EXPECT_TRUE(calls(words, name)) << "registered, and no page calls it: " << name;
  }
}

}  // namespace
