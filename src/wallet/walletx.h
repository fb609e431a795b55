// The wallet's housekeeping and single-address work: fee rate, key pool, one transaction, message channels, signed messages and a payment from one address.
#pragma once

namespace lib {
class Table;
}

namespace walletx {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace walletx
