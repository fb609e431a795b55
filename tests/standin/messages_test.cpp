// Signed messages of the stand-in wallet, checked both ways against
// bitcoinjs-message, and the message channels the wallet follows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "address.h"
#include "calls.h"
#include "common/hex.h"
#include "common/json.h"
#include "keys.h"
#include "support/oracle.h"
#include "support/standin.h"

namespace {

using standin::Node;
using standin_calls::refusal;

// The prefix with its length byte, as bitcoinjs-message takes it.
const std::string kPrefix =
    "\x16"
    "Dirad Signed Message:\n";

// The node's signatures are checked by the oracle, and the oracle's by the node, so an error
// shared by the node's own signing and verifying would still show. One key is derived from words
// and one imported, as the two may reach the signer differently.
TEST(StandinMessagesIntegration, signatures_verify_both_ways_with_the_oracle) {
  Node node;
  node.rpc("standin_wallet", {{{"words",
                                "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                "abandon abandon about"}}});
  const std::string hd = node.rpc("getnewaddress");
  // The oracle needs the private key itself to sign, which is why this one is made here and
  // imported rather than taken from the wallet.
  const std::string privkey = hex::encode(keys::random_secret());
  const std::string imported = node.rpc("standin_import", {{{"privkey", privkey}}})["address"];

  // The samples cover an empty text, outer spaces that must not be trimmed, multi-byte UTF-8, and
  // 300 characters. The last is longer than 252 bytes, where the length written ahead of the
  // message no longer fits in a single byte.
  const std::vector<std::string> messages = {"open product 17", "", "  spaces kept  ",
                                             "주문 17번을 열어 주세요", std::string(300, 'x')};
  Json verify = Json::array();
  Json sign = Json::array();
  for (const auto& m : messages) {
    for (const auto& a : {hd, imported}) {
      const std::string signature = node.rpc("signmessage", Json::array({a, m}));
      // 65 bytes make 22 groups of three, the last one padded, and 22 x 4 = 88 characters.
      EXPECT_EQ(signature.size(), 88u) << "Base64 of 65 bytes";
      verify.push_back({{"message", m}, {"address", a}, {"signature", signature}});
    }
    sign.push_back({{"message", m}, {"privkey", privkey}});
  }
  // One oracle run handles the 10 signatures to verify, five messages by two addresses, and the 5
  // messages to sign.
  const Json theirs = oracle::run("message.mjs", {{"prefix", kPrefix}, {"verify", verify}, {"sign", sign}});
  for (std::size_t i = 0; i < verify.size(); ++i)
    EXPECT_EQ(theirs["valid"][i], true) << verify[i].dump();

  // The oracle signed with the imported key alone. Its signature must therefore fail for the other
  // address and for a text longer by one full stop, and both answers are false, not refusals.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& signature = theirs["signatures"][i];
    EXPECT_EQ(node.rpc("verifymessage", Json::array({imported, signature, messages[i]})), true)
        << messages[i];
    EXPECT_EQ(node.rpc("verifymessage", Json::array({hd, signature, messages[i]})), false) << "another key";
    EXPECT_EQ(node.rpc("verifymessage", Json::array({imported, signature, messages[i] + "."})), false)
        << "another message";
  }
}

// Refusals are tied to their cause: text that is no address, an address with no key behind it, a
// key the wallet lacks, and a signature that is not Base64.
TEST(StandinMessagesIntegration, signing_and_verifying_refuse_as_the_node_does) {
  Node node;
  const std::string own = node.rpc("getnewaddress");
  const std::string foreign = Node().rpc("getnewaddress");
  const std::string watched = Node().rpc("getnewaddress");
  // Watching an address brings no private key with it, so signing for it has to fail just as for
  // an unknown one.
  node.rpc("importaddress", Json::array({watched, "", false}));
  // The final true asks for a script-hash address. It is well formed, so it passes the address
  // check and fails at the next one; the hash itself does not matter.
  const std::string script_address = address::encode(address::Network::main, address::Hash160{7}, true);
  // Made while the wallet is open, because it is needed again after the wallet has been locked.
  const std::string signature = node.rpc("signmessage", Json::array({own, "m"}));

  struct Case {
    std::string method;
    Json params;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"signmessage", Json::array({"nonsense", "m"}), -5, "Invalid address"},
      {"signmessage", Json::array({script_address, "m"}), -3, "Address does not refer to key"},
      {"signmessage", Json::array({foreign, "m"}), -4, "Private key not available"},
      {"signmessage", Json::array({watched, "m"}), -4, "Private key not available"},
      {"verifymessage", Json::array({"nonsense", signature, "m"}), -5, "Invalid address"},
      {"verifymessage", Json::array({script_address, signature, "m"}), -3, "Address does not refer to key"},
      {"verifymessage", Json::array({own, "not base64!", "m"}), -5, "Malformed base64 encoding"},
  };
  for (const auto& c : cases) {
    const auto refused = refusal(node, c.method, c.params);
    ASSERT_TRUE(refused) << c.params.dump();
    EXPECT_EQ(refused->code, c.code) << c.params.dump();
    EXPECT_EQ(refused->message, c.message) << c.params.dump();
  }
  // A signature of the wrong length is simply not valid.
  EXPECT_EQ(node.rpc("verifymessage", Json::array({own, "AAAA", "m"})), false);

  node.rpc("standin_set", {{{"encrypted", true}}});
  // Once encrypted the wallet is locked, and the same signing call that worked above is refused
  // with -13.
  EXPECT_EQ(refusal(node, "signmessage", Json::array({own, "m"}))->code, -13);
  EXPECT_EQ(node.rpc("verifymessage", Json::array({own, signature, "m"})), true) << "verifying needs no key";
}

// Channels are listed in the order they were first followed, a repeated subscription adds no
// second entry, and the list has to come back after a restart.
TEST(StandinMessagesIntegration, message_channels_follow_subscriptions_and_survive_a_restart) {
  Node node;
  EXPECT_EQ(node.rpc("viewallmessagechannels"), Json::array());
  node.rpc("subscribetochannel", {"SHOP!"});
  node.rpc("subscribetochannel", {"SHOP~NEWS"});
  node.rpc("subscribetochannel", {"SHOP!"});
  EXPECT_EQ(node.rpc("viewallmessagechannels"), Json::array({"SHOP!", "SHOP~NEWS"}));
  EXPECT_EQ(node.rpc("unsubscribefromchannel", {"SHOP~NEWS"}), nullptr);

  // The names fail on their form: lower case, a plain asset name without its owner mark, a tilde
  // with no channel after it, and a space. The name is checked even when unsubscribing from
  // something that was never followed.
  for (const std::string bad : {"", "shop!", "SHOP", "SHOP~", "A B!"}) {
    const auto refused = refusal(node, "unsubscribefromchannel", {bad});
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(refused->code, -8) << bad;
    EXPECT_EQ(refused->message, "Channel Name is not valid.") << bad;
  }

  // Issuing an asset follows its owner channel too.
  node.rpc("standin_set", {{{"balance", 600}}});
  node.rpc("issue", Json::array({"BAKERY", 10}));
  // The restart comes after all the changes, so the list below shows the removal of SHOP~NEWS and
  // the automatic entry for BAKERY! both kept.
  node.restart();
  EXPECT_EQ(node.rpc("viewallmessagechannels"), Json::array({"SHOP!", "BAKERY!"}));
}

// Messages are stored whether or not their channel is followed, and the subscription decides what
// is shown. That is why both SHOP! messages appear after a later subscription, while the one on
// OTHER! stays hidden.
TEST(StandinMessagesIntegration, messages_show_on_followed_channels_only_and_survive_a_restart) {
  Node node;
  EXPECT_EQ(node.rpc("viewallmessages"), Json::array());
  node.rpc("standin_message", {{{"channel", "SHOP!"}, {"ipfs_hash", "QmFirst"}, {"time", 1700000000}}});
  node.rpc("standin_message", {{{"channel", "OTHER!"}, {"ipfs_hash", "QmOther"}, {"time", 1700000001}}});
  node.rpc("standin_message", {{{"channel", "SHOP!"}, {"time", 1700000002}, {"expire_time", 1800000000}}});
  EXPECT_EQ(node.rpc("viewallmessages"), Json::array()) << "no channel followed yet";

  node.rpc("subscribetochannel", {"SHOP!"});
  // Time is shown as UTC text, so 1700000000 becomes 22:13:20 and the message two seconds later
  // 22:13:22, whereas the expiry stays a plain number. Fields that were not given are missing
  // rather than empty.
  const Json want =
      Json::array({{{"Asset Name", "SHOP!"}, {"Message", "QmFirst"}, {"Time", "2023-11-14 22:13:20"}},
                   {{"Asset Name", "SHOP!"}, {"Time", "2023-11-14 22:13:22"}, {"Expire Time", 1800000000}}});
  // Comparing the serialised text is stricter than comparing values: 1800000000 and 1800000000.0
  // are equal as numbers but not as text.
  EXPECT_EQ(node.rpc("viewallmessages").dump(), want.dump());
  node.restart();
  EXPECT_EQ(node.rpc("viewallmessages").dump(), want.dump());

  // One entry lacks the channel, one has a hash that is not a string, and one has a negative
  // expiry.
  for (const Json& bad : {Json{{"ipfs_hash", "Qm"}}, Json{{"channel", "SHOP!"}, {"ipfs_hash", 5}},
                          Json{{"channel", "SHOP!"}, {"expire_time", -1}}}) {
    const auto refused = refusal(node, "standin_message", Json::array({bad}));
    EXPECT_TRUE(refused) << bad.dump();
  }
}

// Issuing BAKERY also follows BAKERY!, so the sender sees its own message without subscribing. No
// block is mined in between, so the message shows while its transaction is still unconfirmed.
TEST(StandinMessagesIntegration, a_sent_message_reaches_the_senders_own_node) {
  Node node;
  // Issuing an asset costs coins, so the wallet is funded first.
  node.rpc("standin_set", {{{"balance", 600}}});
  node.rpc("issue", Json::array({"BAKERY", 10}));
  const Json sent = node.rpc("sendmessage", Json::array({"BAKERY!", "QmNotice"}));
  const Json all = node.rpc("viewallmessages");
  ASSERT_EQ(all.size(), 1u) << all.dump();
  EXPECT_EQ(all[0]["Asset Name"], "BAKERY!");
  EXPECT_EQ(all[0]["Message"], "QmNotice");
  EXPECT_TRUE(all[0]["Time"].is_string());
  EXPECT_FALSE(all[0].contains("Expire Time"));
  EXPECT_TRUE(sent.is_array());

  // The asset's own name speaks on its owner channel.
  node.rpc("sendmessage", Json::array({"BAKERY", "QmSecond"}));
  const Json both = node.rpc("viewallmessages");
  // The second message is added after the first, and its channel reads BAKERY! although the call
  // named BAKERY.
  ASSERT_EQ(both.size(), 2u) << both.dump();
  EXPECT_EQ(both[1]["Asset Name"], "BAKERY!");
  EXPECT_EQ(both[1]["Message"], "QmSecond");
}

}  // namespace
