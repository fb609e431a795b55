#include "server/server_state.h"

#include "assistant/ai_budget.h"
#include "common/json.h"
#include "common/secret.h"
#include "host/paths.h"
#include "lan/lan_mount.h"
#include "server/seal_replay.h"
#include "server/server_tokens.h"

namespace server {

namespace {
namespace state_detail {

template <class T>
Shared<T> field(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

// The sealed channel's replay memory as the program starts, read from
// "shop-seal-replay.json" in the data folder.
SealSeen seal_replay_memory(std::int64_t now) {
  return load_seal_seen(paths::app_dir(), now);
}

}  // namespace state_detail
}  // namespace

ServerState::ServerState()
    : owner_token(state_detail::field<std::string>()),
      role_tokens(state_detail::field<std::map<std::string, std::string>>()),
      tokens_expire_at(state_detail::field<std::int64_t>(0)),
      shop(state_detail::field<Json>(Json::object())),
      ai_provider(state_detail::field<std::string>()),
      shops_cache(state_detail::field<std::optional<std::pair<std::int64_t, Json>>>()),
      budget(ai_budget::shared()),
      offers(state_detail::field<std::map<std::string, Json>>()),
      claims(state_detail::field<std::map<std::string, std::pair<std::string, std::string>>>()),
      sent_claims(state_detail::field<std::set<std::string>>()),
      orders(state_detail::field<BookMap<OrderLife>>()),
      unverified(state_detail::field<std::set<std::string>>()),
      paid_at(state_detail::field<BookMap<std::int64_t>>()),
      intake_times(state_detail::field<std::vector<IntakeMark>>()),
      tables(state_detail::field<BookMap<std::string>>()),
      expect(state_detail::field<BookMap<double>>()),
      until(state_detail::field<BookMap<std::int64_t>>()),
      next_ticket(state_detail::field<std::uint32_t>(1)),
      ticket_day(state_detail::field<std::int64_t>(0)),
      remote_admin(state_detail::field<bool>(false)),
      lan(std::make_shared<lan_mount::LanSlot>()),
      fee(state_detail::field<BookMap<double>>()),
      printed_ip(state_detail::field<std::string>()),
      last_sweep(state_detail::field<std::int64_t>(0)),
      seal_seen(state_detail::field<SealSeen>()),
      plain_requests(state_detail::field<std::pair<std::uint64_t, std::int64_t>>({0, 0})),
      claim_times(state_detail::field<std::vector<std::pair<std::string, std::int64_t>>>()),
      unsettled(state_detail::field<std::map<std::string, Unsettled>>()),
      tickets_owed(state_detail::field<std::map<std::string, OwedTickets>>()),
      order_keys(state_detail::field<BookMap<std::string>>()),
      sweep_view(state_detail::field<SweepView>()) {}

ServerState::ServerState(const ServerState&) = default;
ServerState::ServerState(ServerState&&) noexcept = default;
ServerState& ServerState::operator=(const ServerState&) = default;
ServerState& ServerState::operator=(ServerState&&) noexcept = default;
ServerState::~ServerState() = default;

ServerState ServerState::make_default(Json shop_settings) {
  return make_default(std::move(shop_settings), token_clock());
}

ServerState ServerState::make_default(Json shop_settings, std::int64_t now) {
  ServerState state;

  // The owner token comes from the file when it still holds a live set;
  // otherwise a whole new set is made and saved. A failed save is not an
  // error here: the role map below then stays empty and the expiry 0, and the
  // phone server's start renews or reports.
  std::string owner;
  if (auto stored = load_tokens(now)) {
    owner = std::move(stored->first);
    for (auto& [role, token] : stored->second) secret::wipe(token);
  } else {
    owner = random_token();
    std::map<std::string, std::string> roles{{"staff", random_token()}, {"scanner", random_token()}};
    (void)save_tokens_until(owner, roles, token_expiry_from(now));
    for (auto& [role, token] : roles) secret::wipe(token);
  }
  **state.owner_token->lock() = std::move(owner);

  // The role tokens in memory are the ones on disk, read back.
  if (auto stored = load_tokens(now)) {
    secret::wipe(stored->first);
    **state.role_tokens->lock() = std::move(stored->second);
  }
  **state.tokens_expire_at->lock() = stored_token_expiry().value_or(0);

  **state.shop->lock() = std::move(shop_settings);
  **state.seal_seen->lock() = state_detail::seal_replay_memory(now);
  return state;
}

}  // namespace server
