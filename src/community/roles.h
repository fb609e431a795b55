// Phone roles: which phone-server routes an owner, staff or door-scanner phone
// may use, and how the desk describes the four kinds of visitor to the owner.
// The role gates of the phone server learn a request's role from its token
// and then ask allowed() with the route's own registered path.
#pragma once

#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace roles {

// Whether a phone of this role may use the route registered under this path.
// "owner" may use every path; "staff" and "scanner" only their listed paths;
// any other text (other case or spacing included) none. Paths compare byte
// for byte: no prefix, trailing slash or query matches. Allocates nothing.
bool allowed(std::string_view role, std::string_view path);

// The four entries {id, name, can, cannot, where, danger} in the order owner,
// staff, scanner, customer, in Korean for the owner. Describes only; allowed()
// does not read it.
Json role_catalogue();

// The catalogue entry of this role; an empty object for any other text.
Json role_limits(std::string_view role);

// The desk commands role_catalogue and role_limits.
void register_commands(lib::Table& table);

}  // namespace roles
