#include "community/talk_post.h"

namespace talk {

rt::Task<Result<Json>> talk_post(std::string, std::optional<std::string>, std::optional<std::string>,
                                 std::optional<std::string>) {
  co_return std::unexpected(std::string("아직 글을 쓸 수 없습니다."));
}

}  // namespace talk
