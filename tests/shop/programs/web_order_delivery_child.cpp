// One web order delivery of the delivery kill test in a program of its own, as
// after a real crash: a small program that links only the delivery and the
// journal's file-call taps, so each of the test's many kills costs a small
// program's start instead of the whole test program's.
//
//   web-order-delivery-child <request>
//
// The request file names the data folder, the order, the durable step to be
// killed (SIGKILL) at, and where to write the answer ("sent <txid>" or
// "refused <text>") when the delivery lives to give one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "node/vezav.h"
#include "common/json.h"
#include "shell/rt.h"
#include "shop/remote_sales.h"
#include "support/testing.h"
#include "wallet/journal_files.h"

namespace {

// Marks the transfer's node call for the stopping tap.
void mark_node_call(std::string_view method, bool answered) {
  if (!vezav::is_send_method(method)) return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  ::setenv("ZULTO_VEZAV_HOME", request["app"].get<std::string>().c_str(), 1);
  vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
  vezav::set_watcher_for_tests(mark_node_call);
  journal_test::StopAt stop(request["stop_at"].get<long>(), journal_test::StopAt::How::kill, false);
  std::string said;
  {
    journal_test::Installed installed(stop);
    auto r = rt::block(remote_sales::deliver(remote_sales::order_from_json(request["order"]).value(), std::nullopt));
    said = r ? "sent " + *r : "refused " + r.error();
  }
  testing_support::write_file(request["result"].get<std::string>(), said);
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
