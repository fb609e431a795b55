/*
 * Hands the name to text::has_control, so both answer alike.
 */
#include "common/file_name.h"

#include "common/text.h"

namespace file_name {

bool has_control(std::string_view name) {
  return text::has_control(name);
}

}  // namespace file_name
