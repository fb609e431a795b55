#include "backup/moving.h"

#include <string>
#include <string_view>

#include "shell/rt.h"

namespace moving {
namespace {

constexpr std::string_view kRetired =
    "와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 "
    "파일(예: "
    "이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 전달하세요. "
    "자산을 새로 "
    "만들지 마세요.";

}  // namespace

void register_commands(lib::Table& t) {
  // The arguments are still read (a page that sends none is told so) but never used.
  t.task("move_offer", {"what"},
         [](std::string) -> rt::Task<Result<Json>> { co_return fail(std::string(kRetired)); });
  t.task("move_fetch", {"host", "code"},
         [](std::string, std::string) -> rt::Task<Result<Json>> { co_return fail(std::string(kRetired)); });
  t.sync("move_cancel", {}, []() -> Json {
    Json ok = Json::object();
    ok["ok"] = true;
    return ok;
  });
}

}  // namespace moving
