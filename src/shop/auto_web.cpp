/*
 * Delivers a batch of web orders one after another and answers with rows for what was sent and
 * what was skipped and why. Without an armed pass phrase it returns at once with both lists empty.
 * An item passes the field and address checks, takes a share of the day's quantity unless it was
 * delivered before, becomes an order and goes to remote_sales::deliver. A failure skips only that
 * item; its share goes back on a definite refusal and stays counted when the outcome is unknown.
 */
#include "shop/auto_web.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "shell/lib.h"
#include "shop/autodeliver.h"
#include "shop/refund.h"
#include "node/vezav.h"
#include "shop/remote_sales.h"
#include "wallet/send.h"

namespace autodeliver {
namespace {

constexpr std::string_view kMissing = "보낼 정보가 모자랍니다";
constexpr std::string_view kBadAddress = "받을 주소가 올바르지 않습니다";
constexpr std::string_view kOverCap = "오늘 한도를 넘었습니다";
constexpr std::string_view kNoTxid = "전송 번호를 못 받았습니다";

std::string text_of(const Json& item, const char* key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json member_or_null(const Json& item, const char* key) {
  if (!item.is_object()) return Json(nullptr);
  auto it = item.find(key);
  return it != item.end() ? *it : Json(nullptr);
}

Json skipped(const std::string& id, const std::string& asset, std::string_view why) {
  Json row = Json::object();
  row["id"] = id;
  row["asset"] = asset;
  row["why"] = why;
  return row;
}

}  // namespace

rt::Task<Json> auto_deliver_web(Json items, double daily_cap) {
  Json sent = Json::array();
  Json skip = Json::array();
  auto pass = armed_pass();
  if (!pass) {
    Json answer = Json::object();
    answer["sent"] = std::move(sent);
    answer["skipped"] = std::move(skip);
    answer["armed"] = false;
    co_return answer;
  }

  std::size_t looked = 0;
  if (items.is_array()) {
    for (const Json& item : items) {
      // Malformed items count towards the limit too, and items beyond it get no row in either
      // list.
      if (looked++ == kWebItemsPerPass) break;
      const std::string id = text_of(item, "id");
      const std::string asset = text_of(item, "asset");
      const std::string to = text_of(item, "to");
      // A missing or non-numeric qty means 1; zero, a negative number or NaN fails the !(qty > 0)
      // test below and is skipped.
      double qty = 1;
      if (item.is_object())
        if (auto q = item.find("qty"); q != item.end() && q->is_number()) qty = q->get<double>();
      if (id.empty() || asset.empty() || to.empty() || !(qty > 0)) {
        Json row = Json::object();
        row["id"] = id;
        row["why"] = kMissing;
        skip.push_back(std::move(row));
        continue;
      }
      auto check = co_await sends::check_address(to);
      if (!check || !jsonnum::member_true(*check, "valid")) {
        skip.push_back(skipped(id, asset, kBadAddress));
        continue;
      }

      // The maker lists an order until our report is accepted, so a pass may
      // meet one it delivered before: that is only answered again and takes
      // nothing more of today's cap.
      auto known = remote_sales::load(remote_sales::folder(), id);
      // The record must have been read, exist and hold a txid. One that is unreadable or has no
      // txid counts as not delivered, so the cap applies to it.
      const bool delivered_before = known && *known && (*known)->txid.has_value();

      // Checked and counted in one step, on disk, so overlapping cycles and a
      // restart on the same day cannot pass the cap together.
      std::optional<SentTicket> ticket;
      if (!delivered_before) {
        const Reserve share = reserve_sent(asset, qty, daily_cap);
        // A reservation ends in one of three ways: a ticket, a refusal with its own words, or
        // neither, which means the cap was reached. That last case is handled first because only
        // its row carries sent_today and cap.
        if (!share.ticket && !share.refusal) {
          Json row = skipped(id, asset, kOverCap);
          row["sent_today"] = share.counted;
          row["cap"] = daily_cap;
          skip.push_back(std::move(row));
          continue;
        }
        if (!share.ticket) {
          skip.push_back(skipped(id, asset, *share.refusal));
          continue;
        }
        ticket = share.ticket;
      }

      Json fields = Json::object();
      fields["id"] = id;
      fields["asset"] = asset;
      fields["qty"] = qty;
      fields["to"] = to;
      fields["order_addr"] = member_or_null(item, "order_addr");
      fields["paid_rvn"] = member_or_null(item, "paid_rvn");
      fields["payment_txid"] = member_or_null(item, "payment_txid");
      fields["payment_vout"] = member_or_null(item, "payment_vout");
      auto order = remote_sales::order_from_json(fields);
      if (!order) {
        // Nothing has been handed to deliver yet, so the share can go back; an order delivered
        // before took no ticket and has none to release.
        if (ticket) release_sent(*ticket);
        skip.push_back(skipped(id, asset, remote_sales::kNoProof));
        continue;
      }

      auto txid = co_await remote_sales::deliver(std::move(*order), pass);
      // An empty txid is reported as skipped like an error, but it proves no refusal, so its share
      // stays counted.
      if (!txid || txid->empty()) {
        // Only a refusal that certainly sent nothing gives the share back; an
        // unknown outcome keeps it counted.
        if (ticket && !txid && !txid.error().starts_with(vezav::kSentUnknown)) release_sent(*ticket);
        skip.push_back(skipped(id, asset, txid ? kNoTxid : std::string_view(txid.error())));
        continue;
      }
      refund::remember_ours(*txid);
      Json row = Json::object();
      row["id"] = id;
      row["asset"] = asset;
      row["qty"] = qty;
      row["to"] = to;
      row["txid"] = *txid;
      sent.push_back(std::move(row));
    }
  }
  Json answer = Json::object();
  answer["sent"] = std::move(sent);
  answer["skipped"] = std::move(skip);
  answer["armed"] = true;
  co_return answer;
}

void register_web_commands(lib::Table& table) {
  table.task("auto_deliver_web", {"items", "dailyCap"},
             [](Json items, double cap) { return auto_deliver_web(std::move(items), cap); });
}

}  // namespace autodeliver
