#include "common/secret.h"

#include <openssl/crypto.h>

#include "common/json.h"

namespace secret {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
  // Growing to the capacity reaches the bytes past the end too; it never reallocates.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

void wipe(Json& value) noexcept {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_binary()) {
    auto& bytes = value.get_binary();
    bytes.resize(bytes.capacity());
    wipe(bytes.data(), bytes.size());
    bytes.clear();
  } else if (value.is_array() || value.is_object()) {
    for (auto& v : value)
      wipe(v);
  }
}

}  // namespace secret
