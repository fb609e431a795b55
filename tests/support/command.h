// A command as a page sends it to the main window, waited for. Header only:
// just the tests that include it link the shell library.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "common/json.h"
#include "shell/lib.h"

namespace testing_support {

// Delivers `name` with `args` as the main window would and answers what the
// command answered. The promise is shared: an answer may come after a caller
// that gave up has returned.
inline lib::Answer command(const std::string& name, Json args = Json::object()) {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  lib::deliver(lib::Call{"main", name, std::move(args),
                         lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
  return answer.get();
}

// Delivers `name` with `args` to `table` alone, as the main window would.
inline lib::Answer command(const lib::Table& table, const std::string& name, Json args = Json::object(),
                           const std::string& window = "main") {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  // A name the table does not hold is never answered: say so instead of waiting.
  if (!table.dispatch(lib::Call{window, name, std::move(args),
                                lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })}))
    return std::unexpected(lib::not_found_text(name));
  return answer.get();
}

}  // namespace testing_support
