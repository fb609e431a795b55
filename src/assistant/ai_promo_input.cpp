/*
 * Decides what a promotion is about and gathers the facts a model may be told. promo_target
 * lower-cases the request with promo_lower and looks for keywords; promo_input then writes the
 * sheet for that target, taking shop data through shop_context, which copies named public fields
 * instead of passing the settings on. Settings are read leniently: a missing or wrongly typed
 * field becomes an empty text or is left out, and only a menu without a usable item makes a shop
 * sheet fail.
 */
#include "assistant/ai_promo_input.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <locale.h>
#include <wctype.h>

#include "assistant/ai_chars.h"
#include "common/json.h"
#include "common/text.h"
#include "common/weburl.h"

#ifndef SABLEWICK_HOME_PAGE_DEFAULT
// Used when the build does not define a home page itself. It has no trailing slash because
// promo_public_url adds "/" before the language.
#define SABLEWICK_HOME_PAGE_DEFAULT "https://sablewick.app"
#endif

namespace ai {
namespace {

constexpr std::string_view kHomePage = SABLEWICK_HOME_PAGE_DEFAULT;

// Words that name this program, the app or the wallet; tested first.
constexpr std::array<std::string_view, 13> kAppWords = {
    "세이블윅", "sablewick", "sable wick", "이 앱",      "이앱", "프로그램", "지갑",
    "this app", "wallet",    "ウォレット", "このアプリ", "钱包", "这个应用"};
// Words about the shop, its menu or today's special.
constexpr std::array<std::string_view, 12> kShopWords = {
    "가게", "메뉴", "오늘 특가", "오늘특가", "shop", "menu", "today's special",
    "店舗", "お店", "メニュー",  "店铺",     "菜单"};

// The images of the example menu the shop setup offers: an item showing one
// is a sample whatever it was renamed to.
constexpr std::array<std::string_view, 3> kSampleImages = {"Qmd23gcQWAZTKZrstpnXTPyUo4VsbtVL5bcuXmks4JQuCC",
                                                           "QmbibWRDaWKyJKQPKjAr7N83ckz3eAyU34vKdWss1eUQF6",
                                                           "QmZ7vS5KRg9AT3ZkBMCo6TH8AV8gLauokonW3PbMuv1XHd"};
// Compared exactly, so "krw" counts as unknown and the sheet then carries an empty currency.
constexpr std::array<std::string_view, 6> kCurrencies = {"KRW", "USD", "JPY", "CNY", "EUR", "RVN"};

// Counts entries looked at, not entries kept: a sample or broken item among the first 100 uses up
// a place, and the 101st is not read.
constexpr std::size_t kMenuLooked = 100;
constexpr std::size_t kShortChars = 100;
constexpr std::size_t kDescriptionChars = 400;
// Measured in bytes of the raw setting. A longer address is dropped whole, since a shortened one
// would be a different address.
constexpr std::size_t kOrderUrlBytes = 500;

// What the program says of itself, the same nine facts in every language.
constexpr std::string_view kAppFacts = R"({
"ko": [
"살아 있는 AI 지보: AI 키를 넣으면 깨어나고 말로 물어볼 수 있습니다. 음성으로 돈을 승인할 수 없습니다.",
"가게 QR 주문과 계산대를 제공합니다.",
"원화 매출장부를 CSV로 내보냅니다. 주문마다 환율·거래소·txid를 기록합니다.",
"지보 홍보 도우미로 홍보 글과 공유 이미지를 만듭니다.",
"손님은 설치 없이 QR로 폰에서 주문합니다. 한국어·영어·일본어·중국어를 지원합니다.",
"비수탁: 운영자는 열쇠와 복구 단어를 보관하지 않습니다.",
"일반 송금에는 개발비가 없습니다. 결제·판매·맞교환·경매·중고 거래에는 1% 개발비가 있으며 끄는 설정이 없습니다.",
"주문은 제작사 서버를 거치지 않습니다. 가게 컴퓨터가 손님 폰에 직접 답하고 주문을 보관합니다.",
"RVN 값은 변동합니다. 보낸 돈은 되돌릴 수 없습니다."
],
"en": [
"Living AI Zibo wakes when you add an AI key and answers voice questions. Voice cannot authorize money.",
"Shop QR ordering and a checkout counter.",
"Export a KRW sales ledger as CSV, with exchange rate, exchange and txid for each order.",
"Zibo promotion helper creates copy and share images.",
"Customers order on their phones by QR without installation, in Korean, English, Japanese or Chinese.",
"Non-custodial: the operator does not store keys or recovery words.",
"Ordinary transfers have no developer fee. Payments, sales, swaps, auctions and used goods have a 1% developer fee with no setting to disable it.",
"Orders do not pass through the maker's server: the shop's own computer answers customers' phones and keeps the orders.",
"RVN value fluctuates. Sent money cannot be reversed."
],
"ja": [
"生きているAIのジボ：AIキーを入れると目を覚まし、声で質問できます。声でお金を承認することはできません。",
"お店のQR注文とレジを提供します。",
"ウォン建ての売上台帳をCSVで書き出します。注文ごとに為替レート・取引所・txidを記録します。",
"ジボの宣伝アシスタントが宣伝文と共有画像を作ります。",
"お客様はインストール不要でQRからスマホで注文できます。韓国語・英語・日本語・中国語に対応します。",
"ノンカストディアル：運営者は鍵や復元ワードを保管しません。",
"通常の送金に開発手数料はありません。決済・販売・交換・オークション・中古取引には1%の開発手数料があり、オフにする設定はありません。",
"注文は開発元のサーバーを通りません。お店のコンピューターがお客様のスマホに直接応答し、注文を保管します。",
"RVNの価値は変動します。送ったお金は取り消せません。"
],
"zh": [
"活的AI吉宝：添加AI密钥后即可唤醒，可以用语音提问。不能用语音批准付款。",
"提供店铺二维码点单和收银台。",
"将韩元销售账本导出为CSV，每笔订单记录汇率、交易所和txid。",
"吉宝推广助手可生成推广文案和分享图片。",
"顾客无需安装，扫二维码即可用手机下单，支持韩语、英语、日语和中文。",
"非托管：运营方不保存密钥或助记词。",
"普通转账不收开发费。付款、销售、互换、拍卖和二手交易收取1%开发费，且没有关闭的设置。",
"订单不经过开发方的服务器：店铺自己的电脑直接回应顾客的手机并保存订单。",
"RVN价格会波动。已发送的钱无法撤回。"
]
})";

// Plain substring search without word boundaries, so "shopping" matches "shop". The word lists
// must be kept in lower case because the text searched has been lower-cased.
bool contains_any(std::string_view haystack, auto const& words) {
  for (const std::string_view w : words)
    if (haystack.find(w) != std::string_view::npos) return true;
  return false;
}

// A setting as text: missing or not a text counts as empty.
std::string setting(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return {};
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only a JSON true counts; the number 1, the text "true" and a missing member all give false.
bool is_true(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The C.UTF-8 character tables: the lower-casing must not depend on the
// locale the program runs in.
locale_t unicode_ctype() {
  // Created on first use and kept for the life of the process; C++ makes the initialisation of a
  // local static thread-safe. The handle is passed to the _l functions, so the global locale is
  // not changed.
  static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return l;
}

// A character has case if either mapping changes it, which covers small letters and capitals
// alike. Digits and Hangul have neither mapping and give false.
bool cased(char32_t c) {
  const locale_t l = unicode_ctype();
  const auto w = static_cast<wint_t>(c);
  return towlower_l(w, l) != w || towupper_l(w, l) != w;
}

// Characters that a final-sigma test looks past: apostrophes, dots,
// modifier letters and combining marks.
bool case_ignorable(char32_t c) {
  return c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`' || c == 0xA8 || c == 0xAD ||
         c == 0xAF || c == 0xB4 || c == 0xB7 || c == 0xB8 || c == 0x2018 || c == 0x2019 || c == 0x2024 ||
         (c >= 0x2B0 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200C || c == 0x200D;
}

// Tells whether the capital sigma at i ends a word: the nearest character before it that is not
// ignorable must have case, and the nearest after it must not. In "ΟΔΟΣ" index 3 has Ο before it
// and nothing after, so true; a lone "Σ" has nothing before it, so false.
bool final_sigma(const std::u32string& s, std::size_t i) {
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (case_ignorable(s[j])) continue;
    before = cased(s[j]);
    break;
  }
  if (!before) return false;
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    if (case_ignorable(s[k])) continue;
    return !cased(s[k]);
  }
  // Nothing but ignorable characters follows, so the end of the text closes the word.
  return true;
}

bool clock_text(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "09:30" passes and "9:30" fails on its length. The length test must stay first, as it keeps
  // the indexes after it in bounds.
  return s.size() == 5 && digit(s[0]) && digit(s[1]) && s[2] == ':' && digit(s[3]) && digit(s[4]);
}

// The item must already be known to be an object with a text name, as menu_of checks: indexing a
// const Json by a missing key is not allowed. One matching sign is enough to call the item a
// sample.
bool sample_item(const Json& item, bool shop_is_sample) {
  if (shop_is_sample) return true;
  // Trimmed and lower-cased so that " Sample coffee" is caught like "sample coffee". Only the
  // start of the name is compared, so "coffee sample" is not.
  const std::string name = promo_lower(chars::trim(item["name"].get_ref<const std::string&>()));
  for (const std::string_view p :
       {std::string_view("샘플"), std::string_view("sample"), std::string_view("예시")})
    if (name.starts_with(p)) return true;
  if (is_true(item, "sample") || is_true(item, "is_sample") || is_true(item, "example")) return true;
  const std::string image = setting(item, "image");
  for (const std::string_view id : kSampleImages)
    if (image == id) return true;
  return false;
}

// Keeps the name and price of each usable item in the owner's order; an item's other members stay
// out of the sheet. An empty array means no menu or nothing left after filtering, and promo_input
// refuses both alike.
Json menu_of(const Json& settings) {
  Json menu = Json::array();
  if (!settings.is_object()) return menu;
  const auto it = settings.find("menu");
  if (it == settings.end() || !it->is_array()) return menu;
  const bool shop_is_sample = is_true(settings, "sample") || is_true(settings, "is_sample");
  std::size_t looked = 0;
  for (const Json& item : *it) {
    if (looked++ == kMenuLooked) break;
    if (!item.is_object()) continue;
    const auto name = item.find("name");
    const auto price = item.find("price");
    if (name == item.end() || !name->is_string() || price == item.end() || !price->is_number()) continue;
    if (sample_item(item, shop_is_sample)) continue;
    const double value = price->get<double>();
    // A price that is zero, negative or not finite drops the whole item rather than listing it
    // without a price.
    if (!std::isfinite(value) || value <= 0) continue;
    // Cut before the blank test, so a name whose first 100 characters are all spaces is dropped
    // even if text follows them.
    std::string cut = chars::first(name->get_ref<const std::string&>(), kShortChars);
    if (chars::blank(cut)) continue;
    Json entry = Json::object();
    entry["name"] = std::move(cut);
    entry["price"] = value;
    menu.push_back(std::move(entry));
  }
  return menu;
}

Json hours_of(const Json& settings) {
  Json hours = Json::array();
  if (!settings.is_object()) return hours;
  const auto it = settings.find("hours");
  if (it == settings.end() || !it->is_object()) return hours;
  // Days are the text keys "0" to "6", read in number order, so the rows come out sorted however
  // the settings store them. A day without two well-formed times simply has no row.
  for (int day = 0; day <= 6; ++day) {
    const auto entry = it->find(std::to_string(day));
    if (entry == it->end() || !entry->is_object()) continue;
    const auto open = entry->find("open");
    const auto close = entry->find("close");
    if (open == entry->end() || close == entry->end() || !clock_text(*open) || !clock_text(*close)) continue;
    Json row = Json::object();
    row["day"] = day;
    row["open"] = *open;
    row["close"] = *close;
    hours.push_back(std::move(row));
  }
  return hours;
}

// The shop's own order address as a browser writes it back, when it is a
// plain web address without credentials; else "".
std::string order_url_of(const Json& settings) {
  const std::string raw = setting(settings, "order_url");
  if (raw.empty() || raw.size() > kOrderUrlBytes) return {};
  const auto parsed = weburl::parse(raw);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return {};
  // A user name or password in the address would end up in a public text, so the whole address is
  // dropped rather than stripped, and public_url is then empty.
  if (!parsed->username.empty() || !parsed->password.empty()) return {};
  return parsed->href();
}

// This fixed list of fields is what keeps the other settings away from the model: add one only if
// customers may read it. Missing texts become empty rather than absent, so every shop's sheet has
// the same keys.
Json shop_context(const Json& settings, std::string_view language) {
  // For "ja" the name is taken from name_ja, then name_ko, then name; a setting of spaces alone
  // counts as missing.
  std::string name = chars::first(setting(settings, "name_" + std::string(language)), kShortChars);
  if (chars::blank(name)) name = chars::first(setting(settings, "name_ko"), kShortChars);
  if (chars::blank(name)) name = chars::first(setting(settings, "name"), kShortChars);
  std::string category = chars::first(setting(settings, "category"), kShortChars);
  if (category.empty()) category = chars::first(setting(settings, "business_type"), kShortChars);
  std::string currency = setting(settings, "currency");
  bool known = false;
  for (const std::string_view c : kCurrencies)
    known = known || currency == c;
  if (!known) currency.clear();

  Json context = Json::object();
  context["name"] = std::move(name);
  context["description"] = chars::first(setting(settings, "description"), kDescriptionChars);
  context["category"] = std::move(category);
  context["location"] = chars::first(setting(settings, "location"), kShortChars);
  context["currency"] = std::move(currency);
  context["menu"] = menu_of(settings);
  context["hours"] = hours_of(settings);
  context["order_url"] = order_url_of(settings);
  return context;
}

}  // namespace

// Works on decoded characters because two capitals need more than the one-to-one towlower_l: one
// becomes two characters, the other depends on its neighbours.
std::string promo_lower(std::string_view text) {
  const std::u32string cps = chars::decode(text);
  const locale_t l = unicode_ctype();
  std::u32string out;
  out.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == 0x130) {
      // Capital I with dot: a small i that keeps its dot as a combining mark.
      out.push_back(U'i');
      out.push_back(0x307);
    } else if (c == 0x3A3) {
      out.push_back(final_sigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      out.push_back(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)));
    }
  }
  return chars::encode(out);
}

// The order of the tests decides: "wallet menu" holds both kinds of word and gives app, an empty
// request gives shop, and "rainy day" gives custom.
std::string_view promo_target(std::string_view request) {
  const std::string lower = promo_lower(request);
  if (contains_any(lower, kAppWords)) return kPromoApp;
  if (chars::blank(lower) || contains_any(lower, kShopWords)) return kPromoShop;
  return kPromoCustom;
}

// "en" yields the base followed by "/en/", "ko" the bare base. The language is inserted as given;
// ai_promo_on has already limited it to its four codes.
std::string promo_public_url(std::string_view language) {
  std::string out(kHomePage);
  if (language != "ko") {
    out += '/';
    out += language;
    out += '/';
  }
  return out;
}

// Expects a checked target: a name that is neither shop nor app gets the custom form, a sheet
// without any facts.
Result<Json> promo_input(std::string_view target, std::string_view language, std::string_view request,
                         const Json& shop) {
  Json sheet = Json::object();
  sheet["target"] = std::string(target);
  sheet["language"] = std::string(language);
  sheet["request"] = std::string(request);
  if (target == kPromoShop) {
    Json context = shop_context(shop, language);
    if (context["menu"].empty()) return fail(std::string(kRegisterMenuFirst));
    // Must come before the move on the next line, which empties context.
    sheet["public_url"] = context["order_url"];
    sheet["shop"] = std::move(context);
    return sheet;
  }
  sheet["public_url"] = promo_public_url(language);
  if (target == kPromoApp) {
    // Parsed with exceptions off, so a slip while editing the literal is answered with
    // kInvalidAppFacts instead of a throw.
    const Json facts = Json::parse(kAppFacts, nullptr, false);
    if (facts.is_discarded() || !facts.is_object()) return fail(std::string(kInvalidAppFacts));
    const auto it = facts.find(std::string(language));
    // A language without a list gives an explicit null, so app_facts is present in every app
    // sheet.
    sheet["app_facts"] = it == facts.end() ? Json(nullptr) : *it;
  }
  return sheet;
}

}  // namespace ai
