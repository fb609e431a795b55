/*
 * Decides what the assistant may ask for: which tools exist, what arguments they take, which
 * consent a read needs, and whether the typed message backs a request. The schema helpers feed
 * both the registry that is handed out and validate, which adds stricter rules for the values.
 * permitted and relevant guard reads; write_allowed guards the prepare tools by looking in the
 * message for the wish, its target and its figures. send_evidence and screen_chat_answer work
 * later, on a finished answer with proposed actions. The rules sit in constant tables, apart from
 * the screen ids, which come from the capability catalogue.
 */
#include "assistant/zibo_tools.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>

#include "assistant/ai_chars.h"
#include "assistant/ai_promo_input.h"
#include "assistant/ai_text.h"
#include "common/civil.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "shell/lib.h"

namespace zibo_agent {

namespace {

using Words = std::initializer_list<std::string_view>;
using WordList = std::span<const std::string_view>;

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Well over every RVN amount a send can carry, and still exact as a double.
constexpr double kMaxAmount = 21000000000.0;
constexpr double kMinAmount = 0.00000001;

bool is_base58(char c) { return kBase58.find(c) != std::string_view::npos; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, WordList words) {
  for (const std::string_view w : words)
    if (contains(text, w)) return true;
  return false;
}

bool contains_any(std::string_view text, Words words) { return contains_any(text, WordList(words.begin(), words.size())); }

using jsonnum::as_i64;

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------------------
// Schemas

Json integer_schema() {
  Json s = Json::object();
  s["type"] = "integer";
  return s;
}

Json count_schema() {
  Json s = integer_schema();
  s["minimum"] = 1;
  s["maximum"] = 10;
  return s;
}

Json enum_schema(const std::vector<std::string>& values) {
  Json s = Json::object();
  s["type"] = "string";
  s["enum"] = Json::array();
  for (const std::string& v : values)
    s["enum"].push_back(v);
  return s;
}

// schema and validate both use this, so a property added here is at once announced and accepted as
// a key, and validate refuses any key that is not here. A tool without a branch takes no
// arguments.
Json properties_of(std::string_view name) {
  Json p = Json::object();
  if (name == "recent_transactions" || name == "shop_orders") {
    p["count"] = count_schema();
  } else if (name == "shop_sales") {
    Json from = integer_schema();
    from["description"] = "YYYYMMDD; both dates required for a period, maximum 31 days";
    p["from"] = std::move(from);
    p["to"] = integer_schema();
  } else if (name == "open_screen") {
    p["screen"] = enum_schema(screens());
  } else if (name == "prepare_node") {
    p["action"] = enum_schema({"start", "stop", "restart"});
  } else if (name == "prepare_send") {
    Json address = Json::object();
    address["type"] = "string";
    address["maxLength"] = 35;
    Json amount = Json::object();
    amount["type"] = "number";
    // Looser than validation: amount_ok also wants at least 0.00000001 and no more than eight
    // decimal places.
    amount["exclusiveMinimum"] = 0;
    amount["maximum"] = std::int64_t{21000000000};
    p["address"] = std::move(address);
    p["amount"] = std::move(amount);
  } else if (name == "prepare_setting") {
    p["key"] = enum_schema({"upnp", "maxconnections", "dbcache"});
    Json value = integer_schema();
    // These ranges are written out again in setting_range, which is what validation uses; change
    // both together.
    value["description"] = "upnp: 0 or 1; maxconnections: 8-125; dbcache: 100-4096 (MB)";
    p["value"] = std::move(value);
  }
  return p;
}

// validate and write_allowed test these names before they hand args to helpers that use args.at,
// which throws on a missing key, so a name dropped here could lead to a throw there. The dates of
// shop_sales are absent because they are optional as a pair.
Json required_of(std::string_view name) {
  Json r = Json::array();
  if (name == "prepare_send") {
    r.push_back("address");
    r.push_back("amount");
  } else if (name == "open_screen") {
    r.push_back("screen");
  } else if (name == "prepare_node") {
    r.push_back("action");
  } else if (name == "prepare_setting") {
    r.push_back("key");
    r.push_back("value");
  }
  return r;
}

// ---------------------------------------------------------------------------
// Validation rules of single arguments

bool count_ok(const Json& v) {
  const auto n = as_i64(v);
  return n && *n >= 1 && *n <= 10;
}

// Both dates or neither. Both ends count, so a span of 30 means 31 days: 20240101 to 20240131
// passes, while 20240201 as the end gives 31 and fails. The same day twice is fine, a reversed
// pair is not.
bool dates_ok(const Json& args) {
  const Json* from = member(args, "from");
  const Json* to = member(args, "to");
  if (!from && !to) return true;
  if (!from || !to) return false;
  const auto a = date_days(*from);
  const auto b = date_days(*to);
  if (!a || !b) return false;
  const std::int64_t span = *b - *a;
  return span >= 0 && span <= 30;
}

// Tests the shape alone: 26 to 35 Base58 characters starting with R. No checksum is computed. The
// length test comes first, so front() is not called on an empty string.
bool address_ok(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() < 26 || s.size() > 35 || s.front() != 'R') return false;
  for (const char c : s)
    if (!is_base58(c)) return false;
  return true;
}

bool amount_ok(const Json& v) {
  if (!v.is_number()) return false;
  const double a = v.get<double>();
  if (!std::isfinite(a) || a < kMinAmount || a > kMaxAmount) return false;
  // At most eight decimal places, allowing for the binary value of a decimal.
  const double sats = a * 100000000.0;
  // 0.123456789 becomes about 12345678.9, which is 0.1 away from a whole number, and is refused;
  // 1.1 is off by far less than the tolerance and passes.
  return std::fabs(sats - std::round(sats)) <= 0.001;
}

bool setting_ok(const Json& args) {
  const Json& key = args.at("key");
  if (!key.is_string()) return false;
  const auto range = setting_range(key.get_ref<const std::string&>());
  if (!range) return false;
  const auto value = as_i64(args.at("value"));
  return value && *value >= range->first && *value <= range->second;
}

// ---------------------------------------------------------------------------
// Gates

struct Keywords {
  std::string_view tool;
  WordList words;
};

// relevant searches the lower-cased message, so Latin words in these lists have to be lower case.
constexpr std::string_view kBalanceWords[] = {"잔액", "잔고", "지갑", "보내", "송금", "balance", "wallet", "send", "残高", "余额"};
constexpr std::string_view kTransactionWords[] = {"거래", "입출금", "내역", "transactions", "history", "取引", "交易"};
constexpr std::string_view kChainWords[] = {
    "해시", "블록", "높이", "난이도", "멤풀", "대기 거래", "체인", "네트워크", "노드", "동기", "피어", "연결 수", "hash",
    "block", "height", "difficulty", "mempool", "chain", "network", "node", "peer", "ハッシュ", "ブロック", "チェーン",
    "ネットワーク", "哈希", "算力", "区块", "链", "网络"};
constexpr std::string_view kSecurityWords[] = {"보안", "51%", "51 %", "51공격", "51 공격", "공격 비용", "공격비용", "안전",
                                               "security", "attack", "secure", "セキュリティ", "攻撃", "安全", "攻击"};
constexpr std::string_view kReachWords[] = {"노드", "서버", "바깥", "포트", "8767", "접속", "현황", "잡히",
                                            "반영", "공유기", "upnp", "reach", "port", "listed", "inbound"};
constexpr std::string_view kSettingWords[] = {"설정", "서버", "바깥", "포트", "upnp", "연결 수",
                                              "연결수", "메모리", "캐시", "setting", "dbcache"};
constexpr std::string_view kGroupBuyWords[] = {"공동구매", "송장", "환불", "대기 신청", "group buy", "groupbuy"};
constexpr std::string_view kShopWords[] = {"가게", "주문", "매출", "개발비", "수수료", "장사", "shop", "sales", "order", "fee", "売上", "订单"};

// A tool that is not in this table counts as relevant to any message.
constexpr std::array<Keywords, 10> kKeywordLists = {{
    {"wallet_balance", kBalanceWords},
    {"recent_transactions", kTransactionWords},
    {"shop_sales", kShopWords},
    {"shop_orders", kShopWords},
    {"fee_status", kShopWords},
    {"chain_overview", kChainWords},
    {"security_rank", kSecurityWords},
    {"node_reach", kReachWords},
    {"settings_status", kSettingWords},
    {"groupbuy_status", kGroupBuyWords},
}};

// One of these anywhere in the message stops all prepare tools, before any wanted word is looked
// for: "do not send" contains send and is still refused. Questions such as "how to" are treated
// the same.
constexpr std::string_view kRefusals[] = {"하지 마", "하지마", "지 마", "지마", "지 말", "보내지", "금지", "말고",
                             "don't", "do not", "never", "가능", "어떻게", "can you", "how to"};

struct ScreenWord {
  std::string_view id;
  std::string_view korean;
};

// Fixed here on purpose: a catalogue change must not widen what a message can open.
constexpr std::array<ScreenWord, 8> kScreenWords = {{{"shop", "가게"},
                                                     {"talk", "이야기"},
                                                     {"sales", "매출"},
                                                     {"assets", "자산"},
                                                     {"wallet", "지갑"},
                                                     {"create", "발행"},
                                                     {"orders", "주문"},
                                                     {"settings", "설정"}}};

// The message needs an opening word and the name of this very screen. For orders, "open orders"
// passes, while "show orders" does not. An id missing from kScreenWords is refused even if the
// catalogue lists it.
bool screen_allowed(const Json& args, std::string_view low) {
  const Json& screen = args.at("screen");
  if (!screen.is_string()) return false;
  const auto& id = screen.get_ref<const std::string&>();
  for (const ScreenWord& s : kScreenWords) {
    if (s.id != id) continue;
    if (!contains_any(low, {"열어", "열기", "open"})) return false;
    return contains(low, s.id) || contains(low, s.korean);
  }
  return false;
}

bool node_allowed(const Json& args, std::string_view low) {
  if (!contains_any(low, {"서버", "노드", "node", "server", "ravend"})) return false;
  const Json& action = args.at("action");
  if (!action.is_string()) return false;
  const auto& a = action.get_ref<const std::string&>();
  // 시작 is also part of 재시작 and 다시 시작, so those two are excluded here; otherwise either phrase
  // would back a plain start.
  if (a == "start") return contains_any(low, {"켜", "시작", "start"}) && !contains_any(low, {"재시작", "다시 시작"});
  if (a == "stop") return contains_any(low, {"꺼", "끄", "멈춰", "중지", "정지", "stop"});
  if (a == "restart") return contains_any(low, {"재시작", "다시 시작", "다시 켜", "restart"});
  return false;
}

// Whether the typed message holds `value` as a run of ASCII digits of its own.
bool digits_state(std::string_view message, std::int64_t value) {
  std::size_t i = 0;
  while (i < message.size()) {
    if (message[i] < '0' || message[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < message.size() && message[j] >= '0' && message[j] <= '9')
      ++j;
    std::int64_t piece = 0;
    // Compares whole runs: "1024" states 1024 but not 24 or 102. A run too long for 64 bits makes
    // from_chars fail and is passed over.
    const auto [end, ec] = std::from_chars(message.data() + i, message.data() + j, piece);
    if (ec == std::errc() && end == message.data() + j && piece == value) return true;
    i = j;
  }
  return false;
}

bool setting_allowed(const Json& args, std::string_view low, std::string_view message) {
  const std::optional<std::int64_t> value = as_i64(args.at("value"));
  const Json& key = args.at("key");
  if (!key.is_string()) return false;
  const auto& k = key.get_ref<const std::string&>();
  // upnp is matched by words for on and off, not by a typed 0 or 1. An empty value equals neither,
  // so it falls through to false.
  if (k == "upnp") {
    if (!contains_any(low, {"바깥", "포트", "upnp", "공유기"})) return false;
    if (value == 1) return contains_any(low, {"켜", "열어", "허용", "on", "enable"});
    if (value == 0) return contains_any(low, {"꺼", "끄", "닫", "off", "disable"});
    return false;
  }
  bool named = false;
  if (k == "dbcache") named = contains_any(low, {"메모리", "캐시", "dbcache"});
  else if (k == "maxconnections") named = contains_any(low, {"연결 수", "연결수", "최대 연결", "maxconnections"});
  else return false;
  // Number settings need both the setting's name and the exact figure: for dbcache = 512, "dbcache
  // 512" passes and "more dbcache" does not.
  return named && value && digits_state(message, *value);
}

// The message's words: cut at runs of Unicode white space.
std::vector<std::string> words_of(std::string_view message) {
  std::vector<std::string> words;
  std::u32string word;
  for (const char32_t c : ai::chars::decode(message)) {
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(ai::chars::encode(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(ai::chars::encode(word));
  return words;
}

// A plain decimal figure ("5", "1.5", "1.50", ".5", "5."): digits with at most
// one point. Signs, exponents, "inf" and "nan" are not how an owner writes an
// amount, so they never count as one.
std::optional<double> decimal_figure(std::string_view s) {
  bool digit = false;
  int points = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.') ++points;
    else return std::nullopt;
  }
  if (!digit || points > 1) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Wants a sending word, the address exactly as typed, and the amount directly before a word that
// starts with rvn. "send 1.50 RVN to" and the address backs an amount of 1.5; "1.50" followed by
// another word does not. The address is looked for in the original message, since Base58 is
// case-sensitive.
bool send_allowed(const Json& args, std::string_view low, std::string_view message) {
  if (!contains_any(low, {"보내", "송금", "send", "transfer"})) return false;
  const Json& address = args.at("address");
  const Json& amount = args.at("amount");
  if (!address.is_string() || !amount.is_number()) return false;
  if (!contains(message, address.get_ref<const std::string&>())) return false;
  const double want = amount.get<double>();
  const std::vector<std::string> words = words_of(message);
  // With i + 1 in the condition an empty list ends at once; size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const auto figure = decimal_figure(words[i]);
    if (!figure || *figure != want) continue;
    if (text::ascii_lower(words[i + 1]).starts_with("rvn")) return true;
  }
  return false;
}

// Whether `needle` sits in `hay` with no Base58 character glued on either
// side, so a longer address the owner typed does not vouch for a shorter one.
bool bounded_in(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return false;
  // Going on one byte further finds later occurrences, so one glued copy does not hide a separate
  // one. Bytes of Korean text are outside the alphabet, so a particle written right after the
  // address still counts as a boundary.
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    const bool left = at == 0 || !is_base58(hay[at - 1]);
    const std::size_t end = at + needle.size();
    const bool right = end == hay.size() || !is_base58(hay[end]);
    if (left && right) return true;
  }
  return false;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the message states the amount as a figure: a run of digits and
// points, not glued after an ASCII letter or digit, equal to it.
bool amount_stated(std::string_view message, double amount) {
  std::size_t i = 0;
  while (i < message.size()) {
    const auto figure_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!figure_char(message[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < message.size() && figure_char(message[j]))
      ++j;
    // A figure glued to a letter before it, as in v2, is skipped whole. Letters after the figure
    // do not matter, so "5RVN" states 5, whereas send_allowed wants a space between them.
    if (i > 0 && ascii_alnum(message[i - 1])) {
      i = j;
      continue;
    }
    // A trailing full stop ends a sentence, not a figure.
    std::string_view piece = message.substr(i, j - i);
    while (!piece.empty() && piece.back() == '.')
      piece.remove_suffix(1);
    if (const auto v = decimal_figure(piece); v && *v == amount) return true;
    i = j;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

const ToolInfo* find_tool(std::string_view name) {
  for (const ToolInfo& t : kTools)
    if (t.name == name) return &t;
  return nullptr;
}

bool is_tool(std::string_view name) { return find_tool(name) != nullptr; }

bool is_prepare_tool(std::string_view name) {
  const ToolInfo* t = find_tool(name);
  return t && t->prepare_only;
}

Json schema(std::string_view name) {
  const ToolInfo* tool = find_tool(name);
  Json args = Json::object();
  args["type"] = "object";
  args["properties"] = tool ? properties_of(name) : Json::object();
  args["required"] = tool ? required_of(name) : Json::array();
  args["additionalProperties"] = false;
  Json s = Json::object();
  s["name"] = std::string(name);
  s["args"] = std::move(args);
  s["max_result_bytes"] = kMaxResultBytes;
  s["prepare_only"] = tool && tool->prepare_only;
  return s;
}

std::vector<std::string> screens() { return screens_in(ai::capabilities_catalogue()); }

std::vector<std::string> screens_in(std::string_view text) {
  // With exceptions off, broken text parses to a discarded value, which is no object. The list is
  // then empty and validate refuses each open_screen call.
  const Json catalogue = Json::parse(text.begin(), text.end(), nullptr, false);
  std::vector<std::string> ids;
  if (!catalogue.is_object()) return ids;
  const Json* s = member(catalogue, "screens");
  if (!s || !s->is_object()) return ids;
  for (const auto& [id, _] : s->items())
    ids.push_back(id);
  return ids;
}

Json zibo_tool_registry() {
  Json list = Json::array();
  for (const ToolInfo& t : kTools)
    list.push_back(schema(t.name));
  return list;
}

void register_zibo_tools_commands(lib::Table& table) {
  table.sync("zibo_tool_registry", {}, [] { return zibo_tool_registry(); });
}

// Goes from names to values: known tool, object, no unknown key, no missing key, then the value
// rules. The later args.at calls depend on that order. Every refusal carries the same text, so the
// caller does not learn the cause.
Result<void> validate(std::string_view name, const Json& args) {
  const auto refuse = [] { return Result<void>(fail(std::string(kBadToolCall))); };
  if (!is_tool(name)) return refuse();
  if (!args.is_object()) return refuse();
  const Json properties = properties_of(name);
  for (const auto& [key, _] : args.items())
    if (!properties.contains(key)) return refuse();
  for (const Json& key : required_of(name))
    if (!args.contains(key.get_ref<const std::string&>())) return refuse();
  if (const Json* count = member(args, "count"); count && !count_ok(*count)) return refuse();
  if (!dates_ok(args)) return refuse();
  if (name == "open_screen") {
    const Json& screen = args.at("screen");
    if (!screen.is_string()) return refuse();
    bool known = false;
    for (const std::string& id : screens())
      known = known || id == screen.get_ref<const std::string&>();
    if (!known) return refuse();
  } else if (name == "prepare_send") {
    if (!address_ok(args.at("address")) || !amount_ok(args.at("amount"))) return refuse();
  } else if (name == "prepare_node") {
    const Json& action = args.at("action");
    if (!action.is_string()) return refuse();
    const auto& a = action.get_ref<const std::string&>();
    if (a != "start" && a != "stop" && a != "restart") return refuse();
  } else if (name == "prepare_setting") {
    if (!setting_ok(args)) return refuse();
  }
  return {};
}

std::optional<std::int64_t> date_days(const Json& value) {
  const auto ymd = as_i64(value);
  if (!ymd || *ymd < 19700101 || *ymd > 21001231) return std::nullopt;
  // Splits 20240229 into 2024, 2 and 29. The month is tested before month_length is called with
  // it, and 20230229 fails because that February has 28 days.
  const std::int64_t y = *ymd / 10000;
  const std::int64_t m = *ymd / 100 % 100;
  const std::int64_t d = *ymd % 100;
  if (m < 1 || m > 12 || d < 1 || d > civil::month_length(y, m)) return std::nullopt;
  return static_cast<std::int64_t>(civil::days_from_civil(y, m, d));
}

// Both ends are allowed values. A key without a range is refused by setting_ok, so a new setting
// needs an entry here as well as in properties_of and setting_allowed.
std::optional<std::pair<std::int64_t, std::int64_t>> setting_range(std::string_view key) {
  if (key == "upnp") return std::pair<std::int64_t, std::int64_t>{0, 1};
  if (key == "maxconnections") return std::pair<std::int64_t, std::int64_t>{8, 125};
  if (key == "dbcache") return std::pair<std::int64_t, std::int64_t>{100, 4096};
  return std::nullopt;
}

bool permitted(const Consent& consent, std::string_view name) {
  const ToolInfo* tool = find_tool(name);
  // Until the consent has been reviewed, Open tools are the only ones permitted and the three
  // flags are not looked at.
  if (!consent.reviewed) return tool && tool->category == Category::Open;
  if (!tool) return true;
  switch (tool->category) {
    case Category::Open:
    case Category::Reviewed:
      return true;
    case Category::Balance:
      return consent.balance;
    case Category::Transactions:
      return consent.transactions;
    case Category::Shop:
      return consent.shop;
  }
  return false;
}

// Tells whether something permitted at the start has since been withdrawn. Balance going from true
// to false counts, from false to true does not; an unreviewed start had no flags in force to lose.
bool narrowed(const Consent& start, const Consent& now) {
  if (!start.reviewed) return false;
  if (!now.reviewed) return true;
  return (start.balance && !now.balance) || (start.transactions && !now.transactions) || (start.shop && !now.shop);
}

std::string lower(std::string_view message) { return ai::promo_lower(message); }

bool relevant(std::string_view name, std::string_view message) {
  for (const Keywords& list : kKeywordLists)
    if (list.tool == name) return contains_any(lower(message), list.words);
  return true;
}

// Requires the typed message itself to back the call. It looks at words and figures, while ranges
// and address shape are left to validate. low serves the word searches; message is passed along
// for the address and the figures, which are read as typed.
bool write_allowed(std::string_view name, const Json& args, std::string_view message) {
  if (!is_prepare_tool(name) || !args.is_object()) return false;
  const std::string low = lower(message);
  if (contains_any(low, kRefusals)) return false;
  // validate has checked the required members; a caller that skipped it gets false, not a throw.
  for (const Json& key : required_of(name))
    if (!args.contains(key.get_ref<const std::string&>())) return false;
  if (name == "open_screen") return screen_allowed(args, low);
  if (name == "prepare_promo") return contains_any(low, {"홍보", "promotion", "promo"});
  if (name == "prepare_node") return node_allowed(args, low);
  if (name == "prepare_setting") return setting_allowed(args, low, message);
  if (name == "prepare_send") return send_allowed(args, low, message);
  return false;
}

// 26 is the shortest length address_ok accepts. The run is counted whatever its first letter is,
// and a space or another character outside Base58 sets it back to 0.
bool holds_address(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = is_base58(c) ? run + 1 : 0;
    if (run >= 26) return true;
  }
  return false;
}

// Reports rather than refuses: two booleans say whether the message itself contains the address
// and the amount. The type tests stand before the reads, which would throw on a value of another
// type.
Json send_evidence(const Json& to, const Json& amount, std::string_view message) {
  Json typed = Json::object();
  typed["to"] = to.is_string() && bounded_in(message, to.get_ref<const std::string&>());
  typed["amount"] = amount.is_number() && std::isfinite(amount.get<double>()) && amount.get<double>() > 0 &&
                    amount_stated(message, amount.get<double>());
  return typed;
}

// Rebuilds the action list: tile_add entries without a text say, or with one that could hold an
// address, are dropped; send_prepare entries gain a typed record; others are kept as they are,
// non-objects included.
Json screen_chat_answer(Json answer, std::string_view message) {
  if (!answer.is_object()) return answer;
  const auto it = answer.find("actions");
  if (it == answer.end() || !it->is_array()) return answer;
  Json kept = Json::array();
  for (Json& action : *it) {
    const Json* type = action.is_object() ? member(action, "type") : nullptr;
    if (type && *type == "tile_add") {
      // The tile's "say" is later sent as if the owner typed it.
      const Json* say = member(action, "say");
      if (!say || !say->is_string() || holds_address(say->get_ref<const std::string&>())) continue;
    }
    if (type && *type == "send_prepare") {
      const Json* to = member(action, "to");
      const Json* amount = member(action, "amount");
      // Assigning replaces a typed member that the answer brought along, so the flags come from
      // the message. A missing to or amount is passed as null and gives false.
      action["typed"] = send_evidence(to ? *to : Json(), amount ? *amount : Json(), message);
    }
    kept.push_back(std::move(action));
  }
  *it = std::move(kept);
  return answer;
}

}  // namespace zibo_agent
