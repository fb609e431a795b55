#include "server/phone_http.h"

#include <algorithm>

namespace server {

namespace {

char http_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool http_same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return http_lower(x) == http_lower(y); });
}

// The target from its path on: an absolute-form target ("http://host/p?q")
// loses its scheme and authority, so the gates judge the same path the
// router serves.
std::string_view http_from_path(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return target;
  const auto first_stop = target.find_first_of("/?#");
  // A "/", "?" or "#" before the "://" means this is no scheme at all.
  if (first_stop != std::string_view::npos && first_stop < scheme_end) return target;
  const auto rest = target.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?");
  if (path_start == std::string_view::npos) return {};
  return rest.substr(path_start);
}

Response http_typed(unsigned status, std::string body, std::string_view type) {
  Response answer;
  answer.status = status;
  answer.headers.push_back({"content-type", std::string(type)});
  answer.body = std::move(body);
  return answer;
}

}  // namespace

std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (http_same_name(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

std::size_t header_count(const std::vector<Header>& headers, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const Header& header) { return http_same_name(header.name, name); }));
}

std::string_view request_path(std::string_view target) {
  const auto from = http_from_path(target);
  const auto path = from.substr(0, std::min(from.find('?'), from.size()));
  if (path.empty()) return "/";
  return path;
}

std::optional<std::string_view> request_query(std::string_view target) {
  const auto from = http_from_path(target);
  const auto mark = from.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  return from.substr(mark + 1);
}

Response text_response(unsigned status, std::string_view text) {
  return http_typed(status, std::string(text), "text/plain; charset=utf-8");
}

Response json_response(unsigned status, std::string body) {
  return http_typed(status, std::move(body), "application/json");
}

Response empty_response(unsigned status) {
  Response answer;
  answer.status = status;
  return answer;
}

}  // namespace server
