#include "server/shop_routes.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "assets/content_kind.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "community/groupbuy.h"
#include "community/place.h"
#include "host/paths.h"
#include "server/joined_call.h"
#include "server/order_book.h"
#include "server/shop_chain_routes.h"
#include "shell/lib.h"
#include "shop/price.h"
#include "shop/shop.h"
#include "shop/shop_hours.h"
#include "shop/shop_menu.h"
#include "shop/shop_theme.h"
#include "shop/stock.h"

namespace server {
namespace {
namespace shop_routes_detail {

using Readiness = std::pair<bool, std::string>;
using ReadinessFn = std::function<rt::Task<Readiness>()>;

struct ReadinessSeam {
  std::mutex mutex;
  ReadinessFn ask;
  std::atomic<bool> set{false};  // whether `ask` is, so a request without one takes no lock
};

ReadinessSeam& readiness_seam() {
  static auto* seam = new ReadinessSeam;
  return *seam;
}

JoinedCall<Readiness>& readiness_call() {
  static auto* call = new JoinedCall<Readiness>;
  return *call;
}

std::string shop_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response shop_json(unsigned status, const Json& body) {
  return json_response(status, shop_text(body));
}

// --- What "/api/shop" keeps between requests ----------------------------------
// The answer is made of pieces that change at very different rates: the
// published settings (when the desk publishes or a sale counts stock down),
// the theme and group-buy files (a few times a day), the open state (each
// minute) and the units held by unpaid orders (any moment). Each piece is
// kept as text beside what it was made from and made again only when that
// changed, so a request costs comparisons and one concatenation.

const Json& empty_settings() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// The published settings as served: the menu cut to its sellable lines.
struct PublicView {
  Json source;            // the settings it was made from, compared on every request
  std::string shop_text;  // "shop" of the answer
  Json menu;              // the published menu, that stock is counted from
};

// The open state of one local minute of one publication.
struct OpenView {
  std::shared_ptr<const PublicView> from;
  std::int64_t minute = 0;
  Json open;
  std::string text;
};

// The stock limits of one publication against one state of the group-buy file.
struct LimitsView {
  std::shared_ptr<const PublicView> from;
  std::shared_ptr<const Json> groupbuys;
  std::map<std::string, std::optional<std::int64_t>> limits;
  std::string left_text;  // "left" while no unpaid order holds units
};

// The open state of a minute while the node is not ready, with the node's
// reason; made again when either changes.
struct ClosedView {
  std::shared_ptr<const OpenView> from;
  std::string say;
  std::string text;
};

struct ThemeView {
  std::shared_ptr<const Json> settings;
  std::shared_ptr<const std::string> text;
};

// What the files and the computer's zone were at one second of the route
// clock. The stat calls and the zone's check cost more than the rest of the
// answer, so they are made once a second: an edit by another program or by
// hand shows within a second, a write of this process at once (its count of
// writes is compared on every request), and another data folder at once.
struct FileViews {
  std::int64_t second = 0;
  std::filesystem::path folder;
  std::uint64_t shop_writes = 0;
  std::uint64_t groupbuy_writes = 0;
  std::int64_t tz_offset = 0;
  std::shared_ptr<const Json> settings;
  std::shared_ptr<const Json> groupbuys;
};

using SettingsVersion = Guarded<Json>::Version;

struct ShopViews {
  std::mutex mutex;
  std::shared_ptr<const FileViews> files;
  std::shared_ptr<const PublicView> shop;
  std::optional<SettingsVersion> shop_version;  // of the settings `shop` was last found equal to
  std::shared_ptr<const OpenView> open;
  std::shared_ptr<const LimitsView> limits;
  ThemeView theme;
  std::shared_ptr<const ClosedView> closed;
};

ShopViews& views() {
  static auto* kept = new ShopViews;
  return *kept;
}

// Called with the settings' lock held, so the comparison sees a steady value.
// The same version of the settings is taken as is; another version is
// compared whole, since most locks of the settings only read them.
std::shared_ptr<const PublicView> public_view(const Json& shop, std::optional<SettingsVersion> version) {
  std::shared_ptr<const PublicView> kept;
  {
    std::lock_guard lock(views().mutex);
    kept = views().shop;
    if (kept && version && views().shop_version == version) return kept;
  }
  if (kept && kept->source == shop) {
    std::lock_guard lock(views().mutex);
    if (views().shop == kept) views().shop_version = version;
    return kept;
  }
  auto made = std::make_shared<PublicView>();
  made->source = shop;
  Json served = shop;
  const bool has_menu = served.is_object() && served.contains("menu");
  made->menu = has_menu ? served["menu"] : Json::array();
  if (has_menu) served["menu"] = shop::sellable(served["menu"]);
  made->shop_text = shop_text(served);
  std::shared_ptr<const PublicView> out = std::move(made);
  std::lock_guard lock(views().mutex);
  views().shop = out;
  views().shop_version = version;
  return out;
}

// The hours look at the local time in whole minutes only, so one answer
// serves a whole local minute; the zone's offset is in that minute already.
std::shared_ptr<const OpenView> open_view(const std::shared_ptr<const PublicView>& view, const Json& shop,
                                          std::int64_t now, std::int64_t tz_offset) {
  const std::int64_t local = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) +
                                                       static_cast<std::uint64_t>(tz_offset) * 60u);
  const std::int64_t minute = local / 60 - (local % 60 < 0 ? 1 : 0);
  std::shared_ptr<const OpenView> kept;
  {
    std::lock_guard lock(views().mutex);
    kept = views().open;
  }
  if (kept && kept->from == view && kept->minute == minute) return kept;
  auto made = std::make_shared<OpenView>();
  made->from = view;
  made->minute = minute;
  made->open = shop::open_at(shop, now, tz_offset);
  made->text = shop_text(made->open);
  std::shared_ptr<const OpenView> out = std::move(made);
  std::lock_guard lock(views().mutex);
  views().open = out;
  return out;
}

std::shared_ptr<const LimitsView> stock_limits(const std::shared_ptr<const PublicView>& view,
                                               const std::shared_ptr<const Json>& groupbuys) {
  std::shared_ptr<const LimitsView> kept;
  {
    std::lock_guard lock(views().mutex);
    kept = views().limits;
  }
  if (kept && kept->from == view && kept->groupbuys == groupbuys) return kept;
  auto made = std::make_shared<LimitsView>();
  made->from = view;
  made->groupbuys = groupbuys;
  made->limits = stock::declared(groupbuy::adjusted_menu_with(*groupbuys, view->menu));
  made->left_text = shop_text(stock::stock_left(made->limits, {}));
  std::shared_ptr<const LimitsView> out = std::move(made);
  std::lock_guard lock(views().mutex);
  views().limits = out;
  return out;
}

// The counts are taken before the files are looked at: a write in between
// only makes the next request look again.
FileViews look_at_files(std::int64_t now) {
  FileViews out;
  out.second = now;
  out.folder = paths::app_dir();
  out.shop_writes = shop::shop_writes();
  out.groupbuy_writes = groupbuy::writes();
  out.tz_offset = local_tz_offset_min();
  out.settings = shop::shop_view_if_current();
  out.groupbuys = groupbuy::view_if_current();
  return out;
}

std::shared_ptr<const FileViews> recent_files(std::int64_t now) {
  const std::uint64_t shop_writes = shop::shop_writes();
  const std::uint64_t groupbuy_writes = groupbuy::writes();
  std::shared_ptr<const FileViews> kept;
  {
    std::lock_guard lock(views().mutex);
    kept = views().files;
  }
  if (kept && kept->second == now && kept->shop_writes == shop_writes && kept->groupbuy_writes == groupbuy_writes &&
      paths::is_app_dir(kept->folder))
    return kept;
  return nullptr;
}

void remember_files(std::shared_ptr<const FileViews> files) {
  std::lock_guard lock(views().mutex);
  views().files = std::move(files);
}

std::shared_ptr<const std::string> theme_text(const std::shared_ptr<const Json>& settings) {
  {
    std::lock_guard lock(views().mutex);
    if (views().theme.settings == settings && views().theme.text) return views().theme.text;
  }
  auto text = std::make_shared<const std::string>(shop_text(shop::theme_of(*settings)));
  std::lock_guard lock(views().mutex);
  views().theme = ThemeView{settings, text};
  return text;
}

std::shared_ptr<const ClosedView> closed_view(const std::shared_ptr<const OpenView>& open,
                                              const std::string& say) {
  {
    std::lock_guard lock(views().mutex);
    const auto& kept = views().closed;
    if (kept && kept->from == open && kept->say == say) return kept;
  }
  Json closed = open->open;
  closed["open"] = false;
  closed["say"] = say;
  auto made = std::make_shared<const ClosedView>(ClosedView{open, say, shop_text(closed)});
  std::lock_guard lock(views().mutex);
  views().closed = made;
  return made;
}

// A node found ready is taken as ready for this long: customers opening the
// menu do not each ask it. An answer of not ready is never kept, so a shop
// opens the moment its node is; the order itself asks the node again. The
// route's clock, so tests can move it; a clock set back ends the memo.
constexpr std::int64_t kReadyKeptSeconds = 3;

// When the node was last found ready, or kNeverReady. An atomic rather than
// a lock: every customer request reads it, and with no node it says nothing.
constexpr std::int64_t kNeverReady = std::numeric_limits<std::int64_t>::min();

std::atomic<std::int64_t>& ready_since() {
  static auto* since = new std::atomic<std::int64_t>(kNeverReady);
  return *since;
}

std::optional<std::pair<bool, std::string>> recent_readiness(std::int64_t now) {
  const std::int64_t since = ready_since().load(std::memory_order_acquire);
  if (since != kNeverReady && now >= since && now - since < kReadyKeptSeconds)
    return std::pair{true, std::string()};
  return std::nullopt;
}

void remember_readiness(std::int64_t now) {
  ready_since().store(now, std::memory_order_release);
}

void forget_readiness() {
  ready_since().store(kNeverReady, std::memory_order_release);
}

std::string query_value(const order_routes::RouteInputs& inputs, const std::string& name) {
  if (!inputs.query) return {};
  const auto found = inputs.query->find(name);
  return found == inputs.query->end() ? std::string() : found->second;
}

// A decimal query value; 0 when it does not read whole as a finite number.
double coordinate(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

bool plain_cid(std::string_view cid) {
  if (cid.empty() || cid.size() > 80) return false;
  for (const char c : cid) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

struct Entry {
  std::string_view name;
  order_routes::RouteFn fn;
};

constexpr std::array<Entry, 7> kRoutes = {{
    {"server::api_shop", &api_shop},
    {"server::api_ai_status", &api_ai_status},
    {"server::api_shop_profile", &api_shop_profile},
    {"server::api_directions", &api_directions},
    {"server::api_shops", &api_shops},
    {"server::api_shop_history", &api_shop_history},
    {"server::api_notices", &api_notices},
}};

}  // namespace shop_routes_detail
}  // namespace

using namespace shop_routes_detail;

rt::Task<std::pair<bool, std::string>> shared_node_readiness() {
  ReadinessFn ask;
  {
    std::lock_guard lock(readiness_seam().mutex);
    ask = readiness_seam().ask;
  }
  // Named first: GCC 12 destroys a closure built inside a co_await expression twice.
  std::function<rt::Task<Readiness>()> start = [ask] { return ask ? ask() : node_can_take_orders(); };
  co_return co_await readiness_call().run(std::move(start));
}

void set_readiness_for_tests(std::function<rt::Task<std::pair<bool, std::string>>()> ask) {
  {
    std::lock_guard lock(readiness_seam().mutex);
    readiness_seam().set.store(static_cast<bool>(ask), std::memory_order_release);
    readiness_seam().ask = std::move(ask);
  }
  forget_readiness();
}

std::size_t readiness_joined_for_tests() {
  return readiness_call().joined();
}

rt::Task<Response> api_shop(const ServerState& state, Request, order_routes::RouteInputs) {
  const std::int64_t now = order_routes::now();
  std::shared_ptr<const FileViews> files = recent_files(now);
  if (!files) {
    auto looked = std::make_shared<FileViews>(look_at_files(now));
    if (!looked->settings || !looked->groupbuys) {
      auto read = [] { return std::pair{shop::shop_view(), groupbuy::view()}; };
      auto both = co_await rt::blocking(std::move(read));
      looked->settings = std::move(both.first);
      looked->groupbuys = std::move(both.second);
    }
    files = looked;
    remember_files(std::move(looked));
  }
  const std::shared_ptr<const Json>& settings = files->settings;
  const std::shared_ptr<const Json>& groupbuys = files->groupbuys;

  std::shared_ptr<const PublicView> view;
  std::shared_ptr<const OpenView> open;
  {
    auto held = state.shop->read();
    const Json& shop = held ? **held : empty_settings();
    view = public_view(shop, held ? std::optional(held->version()) : std::nullopt);
    open = open_view(view, shop, now, files->tz_offset);
  }
  bool ai = false;
  if (auto held = state.ai_provider->lock()) ai = !(*held)->empty();

  std::optional<Readiness> ready = recent_readiness(now);
  // A node the gateway would not ask now (none running, or one refused a
  // moment ago) answers as its call would, without a call being started.
  if (!ready && !readiness_seam().set.load(std::memory_order_acquire)) ready = readiness_without_asking();
  if (!ready) {
    Readiness asked = co_await shared_node_readiness();
    if (asked.first) remember_readiness(now);
    ready = std::move(asked);
  }

  const auto theme = theme_text(settings);
  const auto limits = stock_limits(view, groupbuys);
  const auto taken = stock::held(now);

  std::string body;
  body.reserve(view->shop_text.size() + theme->size() + limits->left_text.size() + 256);
  body += R"({"shop":)";
  body += view->shop_text;
  body += ai ? R"(,"ai":true,"theme":)" : R"(,"ai":false,"theme":)";
  body += *theme;
  body += R"(,"left":)";
  if (taken.empty()) {
    body += limits->left_text;
  } else {
    body += shop_text(stock::stock_left(limits->limits, taken));
  }
  body += R"(,"open":)";
  if (ready->first) {
    body += open->text;
  } else {
    body += closed_view(open, ready->second)->text;
  }
  body += '}';
  co_return json_response(200, std::move(body));
}

rt::Task<Response> api_ai_status(const ServerState& state, Request, order_routes::RouteInputs) {
  bool awake = false;
  if (auto held = state.ai_provider->lock()) awake = !(*held)->empty();
  co_return shop_json(200, Json{{"awake", awake}});
}

rt::Task<Response> api_shop_profile(const ServerState&, Request, order_routes::RouteInputs inputs) {
  const std::string cid = query_value(inputs, "cid");
  if (!plain_cid(cid)) co_return shop_json(400, Json{{"error", kNoCid}});
  auto inspecting = ipfs::content_kind(cid);
  auto kind = co_await std::move(inspecting);
  if (!kind) co_return shop_json(502, Json{{"error", kind.error()}});
  co_return shop_json(200, *kind);
}

rt::Task<Response> api_directions(const ServerState&, Request, order_routes::RouteInputs inputs) {
  const double lat = coordinate(query_value(inputs, "lat"));
  const double lon = coordinate(query_value(inputs, "lon"));
  if (lat == 0 && lon == 0) co_return shop_json(400, Json::array());
  co_return shop_json(200, place::directions_links(lat, lon, query_value(inputs, "label")));
}

Result<void> publish_shop(const ServerState& state, Json shop, std::string ai_provider) {
  {
    auto held = state.shop->lock();
    if (!held) return std::unexpected(std::string(server::kLockFailed));
    const Json& live = **held;
    const Json stored = live.is_object() && live.contains("menu") ? live["menu"] : Json(nullptr);
    if (shop.is_object() && shop.contains("menu")) stock::merge_seen(shop["menu"], stored);
    **held = std::move(shop);
  }
  auto held = state.ai_provider->lock();
  if (!held) return std::unexpected(std::string(server::kLockFailed));
  **held = std::move(ai_provider);
  return {};
}

std::optional<order_routes::RouteFn> find_shop_route(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

namespace {
namespace publish_detail {

using RateFn = std::function<rt::Task<Result<Json>>(std::string)>;

struct RateSeam {
  std::mutex mutex;
  RateFn rate;
  std::chrono::milliseconds limit{6000};
};

RateSeam& rate_seam() {
  static auto* seam = new RateSeam;
  return *seam;
}

// Counts the desk's publications, so a late rate never lands in newer settings.
std::atomic<std::uint64_t> PUBLISHED{0};
std::atomic<std::size_t> RATES_DONE{0};

bool blank(const Json& value) {
  if (!value.is_string()) return true;
  return value.get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos;
}

rt::Task<void> fill_rate(ServerState state, std::uint64_t publication, std::string currency) {
  RateFn rate;
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(rate_seam().mutex);
    rate = rate_seam().rate;
    limit = rate_seam().limit;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  auto asking = rate ? rate(currency) : price::rvn_rate(currency);
  const Result<Json> answer = co_await std::move(asking);
  const bool in_time = std::chrono::steady_clock::now() <= until;
  if (answer && in_time && answer->is_object()) {
    const auto found = answer->find("rate");
    if (found != answer->end() && found->is_number() && found->get<double>() > 0) {
      auto held = state.shop->lock();
      if (held && PUBLISHED.load() == publication && (**held).is_object()) (**held)["rate"] = *found;
    }
  }
  RATES_DONE.fetch_add(1);
}

}  // namespace publish_detail
}  // namespace

Json published_copy(Json shop, const Json& stored, const std::string& ip, std::uint16_t port) {
  if (!shop.is_object()) return shop;
  if (publish_detail::blank(shop.value("name", Json())) &&
      !publish_detail::blank(shop.value("name_en", Json())))
    shop["name"] = shop["name_en"];
  if (publish_detail::blank(shop.value("menu_cid", Json()))) {
    const Json kept = stored.is_object() ? stored.value("menu_cid", Json()) : Json();
    shop["menu_cid"] = publish_detail::blank(kept) ? Json(nullptr) : kept;
  }
  shop["rate"] = nullptr;
  shop["gateway"] = "http://" + ip + ":" + std::to_string(port);
  return shop;
}

void set_publish_rate_for_tests(std::function<rt::Task<Result<Json>>(std::string)> rate) {
  std::lock_guard lock(publish_detail::rate_seam().mutex);
  publish_detail::rate_seam().rate = std::move(rate);
}

void set_publish_rate_limit_for_tests(std::chrono::milliseconds limit) {
  std::lock_guard lock(publish_detail::rate_seam().mutex);
  publish_detail::rate_seam().limit = limit;
}

std::size_t publish_rates_done_for_tests() {
  return publish_detail::RATES_DONE.load();
}

Result<void> publish_from_desk(const ServerState& state, Json shop, std::optional<std::string> ai_provider) {
  // The desk has no provider choice of its own: the one the owner's phone
  // published stays unless the desk names another.
  if (!ai_provider) {
    ai_provider.emplace();
    if (auto held = state.ai_provider->lock()) *ai_provider = **held;
  }
  std::string ip;
  if (auto held = state.printed_ip->lock()) ip = **held;
  if (ip.empty()) ip = "127.0.0.1";
  Json copy = published_copy(std::move(shop), shop::shop_load(), ip, phone_port::configured());
  std::string currency = "KRW";
  if (copy.is_object() && !publish_detail::blank(copy.value("currency", Json())))
    currency = copy["currency"].get<std::string>();
  for (char& c : currency)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::uint64_t publication = publish_detail::PUBLISHED.fetch_add(1) + 1;
  if (auto published = publish_shop(state, std::move(copy), std::move(*ai_provider)); !published)
    return published;
  if (currency != "RVN") rt::spawn(publish_detail::fill_rate(state, publication, std::move(currency)));
  return {};
}

void register_shop_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync("publish_shop", {"shop", "aiProvider"}, [state](Json shop, std::optional<std::string> ai_provider) {
    return publish_from_desk(state(), std::move(shop), std::move(ai_provider));
  });
}

}  // namespace server
