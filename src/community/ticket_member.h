// Turning a ticket into a member pass: at the door, staff register a ticket's
// holder as a member. The ticket's code becomes a period pass in the member
// book that ends on the ticket's last day, holding the holder's name and phone
// as far as the shop's member-data policy allows; the ticket is then marked
// promoted and loses any name it carried, and is found as that pass from then
// on. Sits above the member book and the ticket store: it takes the group
// lock, then the book's lock (inside the insert), then the ticket lock, each
// only for its own step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace ticket {

// The staff page reacts to these texts (and to pass::kAlreadyMember,
// kNoSuchTicket and the markers of the member book).
inline constexpr std::string_view kConsentMissing = "CONSENT_REQUIRED: 손님의 동의를 확인해 주세요.";
inline constexpr std::string_view kMemberInfoOff = "MEMBER_INFO_OFF: 이 가게는 회원 정보를 받지 않습니다.";
inline constexpr std::string_view kNameControl = "이름에는 제어문자를 넣을 수 없습니다.";
inline constexpr std::string_view kNameMissing = "이름을 적어 주세요.";
inline constexpr std::string_view kDefaultItem = "이용권";
inline constexpr std::string_view kNotePrefix = "카운터에서 산 ";

inline constexpr std::size_t kNameMax = 40;
inline constexpr std::size_t kPhoneMax = 20;

struct Promotion {
  std::string code, name, phone;
  bool consent = false;
  std::string consent_version, memo, by;
  std::int64_t now = 0;        // the caller's time: the pass's issued and updated
  std::optional<Json> groups;  // none: no groups
};

// {"code", "name", "until"}: the pass made from the ticket. The first failing
// check's sentence, with nothing written; after the pass is made, the ticket
// store's save error when the ticket could not be marked, the pass then taken
// out of the book again (and the removal's error after it when that failed).
Result<Json> ticket_to_member(const Promotion& promotion);

// Registers ticket_to_member.
void register_member_commands(lib::Table& table);

}  // namespace ticket
