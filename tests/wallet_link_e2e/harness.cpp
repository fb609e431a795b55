/*
 * Runs the wallet link end to end between two child processes, a desk program built for tests and
 * a Node script that plays the phone, which meet through test relays. Desk and Phone wrap the
 * children's line-by-line JSON exchange, where each answer must be read before the next command.
 * The fixtures start what the children depend on first and the children last. Tests then move on
 * by polling: the helpers ask the desk for its inbox again and again until the wanted state shows
 * or a time limit passes.
 */
#include "harness.h"

#include <thread>

namespace wallet_link_e2e {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Calls `ready` before looking at the clock, so it runs at least once even with a limit of zero. A
// null Json means the time ran out, so `ready` must not return null as a success. The limit is
// checked between calls only, and a slow `ready` can overrun it. The steady clock keeps the wait
// unaffected by changes to the system time.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto v = ready()) return *v;
    if (std::chrono::steady_clock::now() > until) return Json();
    std::this_thread::sleep_for(100ms);
  }
}

Desk::Desk(const std::filesystem::path& log)
    : child_({(testing_support::binary_dir() / "tests" / "doubles" / "wallet-link-desk-for-tests").string()}, log) {
  // The greeting has to be read here, or it would be taken for the answer to the first command.
  const Json started = child_.read_json(60s);
  if (!started.value("ready", false)) throw std::runtime_error("the desk did not start: " + started.dump());
}

Result<Json> Desk::command(const std::string& name, const Json& args) { return child_.command(name, args, 240s); }

Json Desk::must(const std::string& name, const Json& args) { return child_.must(name, args, 240s); }

// Begins a command without waiting for its result; await with the same tag collects it later. The
// arguments go last as one line, since dump() without an indent puts no line breaks in the text.
void Desk::start(const std::string& tag, const std::string& name, const Json& args) {
  child_.write_line("start " + tag + " " + name + " " + args.dump());
  const Json started = child_.read_json(30s);
  if (started.value("started", "") != tag) ADD_FAILURE() << "not started: " << started.dump();
}

Result<Json> Desk::await(const std::string& tag) {
  child_.write_line("await " + tag);
  const Json answer = child_.read_json(240s);
  // An "error" member becomes the error of the Result, and an answer with neither member gives a
  // null Json.
  if (answer.contains("error")) return std::unexpected(answer["error"].get<std::string>());
  return answer.value("answer", Json());
}

void Desk::app_locked(bool locked) {
  child_.write_line(locked ? "lock" : "unlock");
  const Json answer = child_.read_json(30s);
  // The default is the opposite of what was asked, so an answer without "locked" counts as a
  // failure too.
  if (answer.value("locked", !locked) != locked) ADD_FAILURE() << "the app lock did not follow: " << answer.dump();
}

Phone::Phone(const std::filesystem::path& log)
    : child_({"node", (testing_support::source_dir() / "tests" / "oracle" / "wallet_link_phone.mjs").string()}, log) {}

Json Phone::ask(const Json& command, std::chrono::milliseconds timeout) { return child_.ask(command, timeout); }

Json Phone::must(const Json& command, std::chrono::milliseconds timeout) {
  return child_.ask_ok(command, timeout, "phone");
}

namespace {

// The phone publishes and fetches where a phone app would: the public relays.
Json phone_relays(community_testing::FourRelays& relays) {
  // Three of the four relays are named; own_ is left out, so the phone is never told of it. The CA
  // file lets the phone check the TLS relay's certificate, which no public authority signed.
  return {{"do", "relays"},
          {"urls", Json::array({relays.tls_.url(), relays.b_.url(), relays.c_.url()})},
          {"ca", relays.tls_.ca_file().string()}};
}

}  // namespace

void PhoneOnly::SetUp() {
  phone_ = std::make_unique<Phone>(tmp_ / "phone.log");
  phone_->must(phone_relays(relays_));
}

void PhoneOnly::TearDown() {
  if (HasFailure()) std::cerr << "--- the phone said:\n" << testing_support::read_file(tmp_ / "phone.log") << "\n";
  phone_.reset();
}

void WalletLinkE2E::SetUp() {
  // start() gives the reason it failed, or an empty text. Skipping leaves SetUp at once, and
  // GoogleTest still calls TearDown, with nothing below built.
  if (const std::string why = keyring_.start(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  relays_.emplace();
  // As the program's own relay does, the shop's relay takes no gift wraps.
  doubles::RelayScript no_wraps;
  no_wraps.on_event = doubles::OnEvent::Refuse;
  no_wraps.refusal = "blocked: kind 1059 is not kept here";
  relays_->own_.script(no_wraps);
  node_.emplace();
  node_->rpc("standin_set", Json::array({{{"blocks", 300}}}));
  const Json funds = node_->rpc("getnewaddress", Json::array({""}));
  node_->rpc("standin_pay", Json::array({{{"address", funds}, {"amount", 500}, {"confirmations", 6}}}));
  node_->rpc("encryptwallet", Json::array({kPassphrase}));
  // The restart must wait for the old process to end, and the program is pointed at the node only
  // once it is up again with its encrypted wallet.
  ASSERT_TRUE(node_->wait_exit(30s)) << "the node stops after the encryption";
  node_->restart();
  node_->point_program_here(app_);
  phone_ = std::make_unique<Phone>(tmp_ / "phone.log");
  phone_->must(phone_relays(*relays_));
  // The phone wallet is another wallet of its own words.
  const Json own = phone_->must({{"do", "account"},
                                 {"words", "legal winner thank year wave sausage worth useful legal winner thank yellow"}});
  phone_addresses_ = own["addresses"].get<std::vector<std::string>>();
  // The last address is held back as elsewhere_ and removed from the list that link() registers,
  // so tests have a valid address that the desk does not know as the phone's.
  elsewhere_ = phone_addresses_.back();
  phone_addresses_.pop_back();
  start_desk();
}

void WalletLinkE2E::TearDown() {
  if (HasFailure()) {
    // The desk is missing when SetUp stopped early. Its log has to be printed before the reset
    // below destroys the object.
    if (desk_) std::cerr << "--- the program said:\n" << desk_->log() << "\n";
    std::cerr << "--- the phone said:\n" << testing_support::read_file(tmp_ / "phone.log") << "\n";
  }
  desk_.reset();
  phone_.reset();
}

void WalletLinkE2E::start_desk() {
  // Ends the old desk before the new one is built; the assignment alone would have both alive for
  // a moment. The counter gives each run its own log.
  desk_.reset();
  desk_ = another_desk("desk-" + std::to_string(desk_runs_++));
}

std::unique_ptr<Desk> WalletLinkE2E::another_desk(const std::string& name) {
  return std::make_unique<Desk>(tmp_ / (name + ".log"));
}

Json WalletLinkE2E::open_offer(const std::string& name) {
  const Json offer = desk_->must("wallet_link_offer", {{"passphrase", kPassphrase}, {"name", name}});
  const Json text = phone_->must({{"do", "offer_text"}, {"offer", offer}});
  return {{"offer", offer}, {"text", text["text"]}};
}

// Plays the whole pairing: the desk offers, the phone reads and accepts, the desk reaches the
// "confirm" stage, and the owner confirms with the daily limit. The EXPECTs on the way check that
// both sides hold the same code, addresses and link id.
Json WalletLinkE2E::link(const std::string& daily_rvn, const std::string& phone_name) {
  const Json opened = open_offer();
  const Json read = phone_->must({{"do", "read_offer"}, {"text", opened["text"]}, {"keep", true}});
  EXPECT_EQ(read["canonical"], true) << "the offer is the canonical text of its members";
  const Json accepted = phone_->must({{"do", "accept"}, {"addresses", phone_addresses_}});
  EXPECT_EQ(accepted["published"], true) << accepted.dump();
  const Json answer = inbox_until([](const Json& in) { return in["offer"].value("stage", "") == "confirm"; });
  const Json stage = answer["offer"];
  // The owner compares the code on both screens.
  EXPECT_EQ(stage.value("code", ""), read["code"]);
  EXPECT_EQ(stage["phoneAddresses"], Json(phone_addresses_));
  const Json confirmed = desk_->must("wallet_link_confirm", {{"dailyRvn", daily_rvn}, {"phoneName", phone_name}});
  EXPECT_EQ(confirmed.value("linkId", ""), read["linkId"]);
  return {{"linkId", read["linkId"]}, {"code", read["code"]}, {"offer", opened["offer"]}};
}

// An error from the desk counts as not ready yet, so a passing failure does not end the wait, but
// it is kept in `last` for the message. On a timeout the test is marked failed and the caller gets
// null.
Json WalletLinkE2E::inbox_until(const std::function<bool(const Json&)>& ready, std::chrono::milliseconds limit) {
  Json last;
  const Json got = wait_for(
      [&]() -> std::optional<Json> {
        auto answer = desk_->command("wallet_link_inbox");
        if (!answer) {
          last = answer.error();
          return std::nullopt;
        }
        last = *answer;
        if (ready(*answer)) return *answer;
        return std::nullopt;
      },
      limit);
  if (got.is_null()) ADD_FAILURE() << "the inbox never got there; last answer: " << last.dump();
  return got;
}

Json WalletLinkE2E::pending(const std::string& id) {
  Json entry;
  inbox_until([&](const Json& in) {
    for (const auto& p : in.value("pending", Json::array()))
      if (p.value("id", "") == id) {
        // Copied out, because the array being walked is a temporary that ends with the loop.
        entry = p;
        return true;
      }
    return false;
  });
  return entry;
}

// Each round has the desk go through its inbox before the phone waits up to a second, so the desk
// can act on what has arrived. Unlike in inbox_until, an inbox error here fails the test at once.
Json WalletLinkE2E::phone_gets(const Json& wanted, std::chrono::milliseconds limit) {
  Json ask = wanted;
  ask["do"] = "wait";
  ask["timeout_ms"] = 1000;
  const Json got = wait_for(
      [&]() -> std::optional<Json> {
        if (auto in = desk_->command("wallet_link_inbox"); !in) ADD_FAILURE() << "inbox: " << in.error();
        Json answer = phone_->ask(ask);
        if (answer.value("ok", false)) return answer;
        return std::nullopt;
      },
      limit);
  if (!got.is_null()) return got;
  ADD_FAILURE() << "the phone never got " << wanted.dump();
  // Has the shape of a real answer, so a caller that reads the message's kind or body gets a
  // failed check instead of an exception.
  return {{"message", {{"kind", nullptr}, {"body", Json::object()}, {"problems", {"never arrived"}}}}, {"index", -1}};
}

Result<Json> WalletLinkE2E::review_and_approve(const std::string& id, const Json& passphrase) {
  const auto review = desk_->command("wallet_link_review", {{"id", id}});
  if (!review) return review;
  // A review without a "short" member is treated as short, so approval needs an explicit false.
  // The fingerprint then ties the approval to the review just read.
  if (review->value("short", true)) return std::unexpected("short: " + review->dump());
  return desk_->command("wallet_link_approve",
                        {{"id", id}, {"fingerprint", (*review)["fingerprint"]}, {"passphrase", passphrase}});
}

std::size_t WalletLinkE2E::node_calls(const std::string& method) {
  std::size_t n = 0;
  for (const auto& r : node_->rpc("standin_requests"))
    if (r.value("method", "") == method) ++n;
  return n;
}

Json WalletLinkE2E::stored_state() {
  // Reads the disk rather than asking the desk, so tests see what was really saved. Empty text
  // becomes an empty object, because Json::parse throws on it.
  const std::string text = testing_support::read_file(app_ / "wallet-link" / "state.json");
  return text.empty() ? Json::object() : Json::parse(text);
}

}  // namespace wallet_link_e2e
