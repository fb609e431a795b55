// The companion window's size and place for its character and bubble.
#pragma once

namespace companion_layout {

}  // namespace companion_layout
