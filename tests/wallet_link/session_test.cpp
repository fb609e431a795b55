// The offer as the phone reads it.
#include "wallet_link/session.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace wallet_link_session_test {
namespace {

TEST(WalletLinkOffer, is_nine_members_in_the_order_the_phone_reads) {
  // The version, chain and account are not set here, so their values in the text come from Offer
  // itself.
  wallet_link::Offer offer;
  offer.desktop_key = std::string(64, 'd');
  offer.name = "데스크탑 지갑";
  offer.xpub = "xpub6C";
  offer.first_address = "RAddr";
  offer.nonce = std::string(64, '0');
  offer.expires = 1'700'000'060'000;
  // Compares the raw text, not parsed JSON: member order, spacing and unescaped Korean all count.
  EXPECT_EQ(offer.to_json().dump(),
            R"({"v":1,"chain":"rvn-main","account":0,"desktopKey":")" + std::string(64, 'd') +
                R"(","name":"데스크탑 지갑","xpub":"xpub6C","firstAddress":"RAddr","nonce":")" + std::string(64, '0') +
                R"(","expires":1700000060000})");
}

}  // namespace
}  // namespace wallet_link_session_test
