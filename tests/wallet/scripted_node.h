// A substitute node for the wallet's receive, address-book and sweep tests:
// each method answers from a handler, and every call is recorded in order.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace scripted {

struct Node {
  std::map<std::string, std::function<Result<Json>(const Json&)>> answers;
  std::vector<std::pair<std::string, Json>> calls;

  Result<Json> answer(const std::string& method, const Json& params) {
    calls.emplace_back(method, params);
    auto it = answers.find(method);
    if (it == answers.end()) return fail("no answer scripted for " + method);
    return it->second(params);
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      out.push_back(c.first);
    return out;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& c : calls)
      n += c.first == method;
    return n;
  }
};

inline rt::Task<Result<Json>> call(Node* node, std::string method, Json params) {
  co_return node->answer(method, params);
}

inline std::function<rt::Task<Result<Json>>(std::string, Json)> calls_to(Node* node) {
  return [node](std::string method, Json params) { return call(node, std::move(method), std::move(params)); };
}

// A "validateaddress" reply of this wallet's receiving address at an HD index.
inline Json own_receive(int index) {
  Json r = Json::object();
  r["isvalid"] = true;
  r["ismine"] = true;
  r["iswatchonly"] = false;
  r["hdkeypath"] = "m/44'/175'/0'/0/" + std::to_string(index);
  return r;
}

inline Json foreign(bool watching = false) {
  Json r = Json::object();
  r["isvalid"] = true;
  r["ismine"] = false;
  r["iswatchonly"] = watching;
  return r;
}

inline Json invalid() {
  Json r = Json::object();
  r["isvalid"] = false;
  return r;
}

}  // namespace scripted
