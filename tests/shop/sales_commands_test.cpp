// The web-order, delivery-key and automatic-delivery commands as a page calls
// them: through the command table, with the argument keys and the kind the
// manifest lists, and refused before they run when an argument does not read.
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "shop/auto_fulfil.h"
#include "shop/auto_web.h"
#include "shop/autodeliver.h"
#include "shop/delivery_key.h"
#include "shop/remote_sales.h"
#include "support/testing.h"

namespace sales_commands_test {
namespace {

// name → kind, as the manifest lists them.
std::map<std::string, lib::Kind> manifest_kinds() {
  // A manifest that cannot be opened gives an empty map, which then shows up at the kinds.contains
  // check of the first case.
  std::ifstream in(testing_support::source_dir() / "src/shell/command_manifest.tsv");
  std::map<std::string, lib::Kind> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, subsystem, kind;
    // Fields split on blanks, and a line with fewer than three of them is skipped. A third field
    // other than "task" counts as Sync.
    if (!(fields >> name >> subsystem >> kind)) continue;
    out[name] = kind == "task" ? lib::Kind::Task : lib::Kind::Sync;
  }
  return out;
}

class SalesCommands : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so the commands are registered with the
  // home variable already pointing into the temporary folder.
  SalesCommands() {
    autodeliver::register_commands(table_);
    autodeliver::register_delivery_commands(table_);
    autodeliver::register_web_commands(table_);
    remote_sales::register_commands(table_);
    delivery_key::register_commands(table_);
  }

  // Dispatches one command and blocks until its responder is called, so commands that answer at
  // once and commands that answer from another thread are tested alike. The promise is shared
  // because the responder may outlive this frame. It takes one value: a second answer would throw
  // std::future_error.
  lib::Answer call(const std::string& name, Json args) {
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answer = done->get_future();
    EXPECT_TRUE(
        table_.dispatch(lib::Call{"main", name, std::move(args),
                                  lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })}))
        << name;
    return answer.get();
  }

  // The order matters: home_ takes its value from dir_, and is destroyed before the folder it
  // points into. "app" is not created here, so its existence later shows that a command wrote
  // something.
  testing_support::TempDir dir_;
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", (dir_.path() / "app").string()};
  lib::Table table_;
};

TEST_F(SalesCommands, each_command_has_its_keys_and_kind_and_refuses_an_argument_that_does_not_read) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    Json malformed;       // null: the command takes no argument that could be malformed
    const char* bad_key;  // the key the refusal names
    const char* why;      // the module's own reason, when the refusal is the module's reader's
  };
  // Held in a named string because the first case keeps its c_str(), which must stay valid through
  // the loop.
  const std::string no_order = "expected an object with the eight order keys, or an array of eight values";
  const std::vector<Case> cases = {
      // An order of three values, where an object or eight values are read.
      {"deliver_remote_sale",
       {"order", "passphrase"},
       {{"order", {"Rorder", "TOKEN", 1}}, {"passphrase", nullptr}},
       "order",
       no_order.c_str()},
      {"deliver_remote_sale", {"order", "passphrase"}, {{"passphrase", "pw"}}, "order", nullptr},
      {"retry_remote_completions", {"token"}, {{"token", 12}}, "token", nullptr},
      {"auto_deliver_web",
       {"items", "dailyCap"},
       {{"items", Json::array()}, {"dailyCap", "10"}},
       "dailyCap",
       nullptr},
      {"auto_deliver_web", {"items", "dailyCap"}, {{"dailyCap", 10}}, "items", nullptr},
      {"web_orders_list", {}, nullptr, "", nullptr},
      {"delivery_key_set", {"key"}, {{"key", Json::array({"k"})}}, "key", nullptr},
      {"delivery_key_set", {"key"}, Json::object(), "key", nullptr},
      {"delivery_key_state", {}, nullptr, "", nullptr},
      {"auto_usage", {"assets"}, {{"assets", "BREAD"}}, "assets", nullptr},
      {"auto_usage", {"assets"}, {{"assets", Json::array({"BREAD", 7})}}, "assets", nullptr},
      {"confirmation_policy", {"krw"}, {{"krw", "5000"}}, "krw", nullptr},
      {"confirmation_policy", {"krw"}, Json::object(), "krw", nullptr},
  };
  const auto kinds = manifest_kinds();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.malformed.dump());
    const lib::Table::Entry* entry = table_.find(c.name);
    ASSERT_NE(entry, nullptr);
    // Vectors compare element by element, so the order of the keys counts as well as their names.
    EXPECT_EQ(entry->keys, c.keys);
    ASSERT_TRUE(kinds.contains(c.name));
    EXPECT_EQ(entry->kind, kinds.at(c.name));
    // A case without arguments ends here: its table entry was checked, but the command is not
    // called.
    if (c.malformed.is_null()) continue;

    const auto refused = call(c.name, c.malformed);
    ASSERT_FALSE(refused) << refused->dump();
    // The case data picks the expected refusal. {"passphrase":"pw"} has no "order", so the
    // missing-key text is due; {"token":12} has its key with a wrong value, so the
    // invalid-argument text is.
    if (!c.malformed.contains(c.bad_key)) {
      EXPECT_EQ(refused.error(), lib::missing_key_text(c.name, c.bad_key));
    } else if (c.why != nullptr) {
      EXPECT_EQ(refused.error(), lib::invalid_args_text(c.name, c.bad_key, c.why));
    } else {
      // With an empty reason the helper gives just the start of the sentence, so the wording of
      // the reason itself stays open here.
      EXPECT_TRUE(refused.error().starts_with(lib::invalid_args_text(c.name, c.bad_key, "")))
          << refused.error();
    }
  }
  // Nothing was run: no store was made.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "app"));
}

TEST_F(SalesCommands, the_synchronous_guards_answer_through_the_table_what_their_functions_answer) {
  const auto usage = call("auto_usage", {{"assets", Json::array({"BREAD"})}});
  ASSERT_TRUE(usage) << usage.error();
  // The expected value comes from calling the function directly, so the test checks that the table
  // passes arguments and answer through unchanged, not what the limits are.
  EXPECT_EQ(*usage, autodeliver::auto_usage({"BREAD"}));
  const auto policy = call("confirmation_policy", {{"krw", 50000}});
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(*policy, autodeliver::confirmation_policy(50000));
}

}  // namespace
}  // namespace sales_commands_test
