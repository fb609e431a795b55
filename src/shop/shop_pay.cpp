#include "shop/shop_pay.h"

#include "shell/lib.h"

namespace shop {

rt::Task<Result<Json>> incoming_payments(std::string /*address*/, std::uint32_t /*min_conf*/) {
  co_return fail("입금 내역을 아직 읽을 수 없습니다.");
}

void register_pay_commands(lib::Table& /*table*/) {}

}  // namespace shop
