#include "assistant/zibo_tool_data.h"

#include "assistant/zibo_consent.h"
#include "shell/lib.h"

namespace zibo_agent {

rt::Task<Result<Json>> Local::get(std::string name, Json args, std::int64_t tz) {
  (void)name;
  (void)args;
  (void)tz;
  co_return fail(std::string(kToolBadCall));
}

rt::Task<Result<Json>> read_tool(Source& source, std::string name, Json args, std::string message,
                                 const Consent* consent, std::int64_t tz) {
  (void)source;
  (void)name;
  (void)args;
  (void)message;
  (void)consent;
  (void)tz;
  co_return fail(std::string(kToolNoData));
}

rt::Task<Result<Json>> tool_command(std::shared_ptr<Source> source, std::string name, Json args, std::int64_t tz,
                                    std::chrono::milliseconds limit) {
  (void)limit;
  co_return co_await read_tool(*source, std::move(name), std::move(args), std::string(), nullptr, tz);
}

void register_zibo_tool_data_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
