// The maker's delivery service for web orders, as a small HTTPS server with
// state: it lists the paid orders waiting for this shop ("GET
// /api/rvn/deliveries") and takes delivery reports ({"id", "txid"} POSTed to
// the same path), both only with the shop's key in "x-rvn-delivery-token"
// (401 otherwise). An accepted report stops the order being listed. Tests
// bend it: refuse reports with {"ok": false}, answer an HTML error page,
// redirect, stall without answering, or close without a word; the list too
// can be refused, an HTML error page or a stall.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "doubles/https_double.h"

namespace doubles {

class MakerDouble : public HttpsDouble {
 public:
  static constexpr const char* kPath = "/api/rvn/deliveries";
  static constexpr const char* kTokenHeader = "x-rvn-delivery-token";

  enum class Reports { accept, refuse, html_error, redirect, stall, close };
  // How the list is answered (for the right key; a wrong one is always 401).
  enum class Listing { answer, refuse, html_error, stall };

  explicit MakerDouble(std::string token) : token_(std::move(token)) {}

  // Adds a waiting order (the eight order keys, and a "title" if wanted).
  void add(nlohmann::ordered_json item);
  // How the next reports are answered.
  void reports(Reports how);
  // How the next lists are answered.
  void listing(Listing how);
  // The reports accepted so far, in order: (id, txid).
  std::vector<std::pair<std::string, std::string>> accepted() const;
  // Report requests received, accepted or not.
  std::size_t report_requests() const;
  // The orders still listed.
  nlohmann::ordered_json waiting() const;

 protected:
  std::optional<HttpReply> respond(const HttpRequest& request) override;

 private:
  const std::string token_;
  mutable std::mutex lock_;
  nlohmann::ordered_json items_ = nlohmann::ordered_json::array();
  std::vector<std::pair<std::string, std::string>> accepted_;
  std::size_t report_requests_ = 0;
  Reports how_ = Reports::accept;
  Listing listing_ = Listing::answer;
};

}  // namespace doubles
