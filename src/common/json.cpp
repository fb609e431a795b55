// The one compiled copy of nlohmann's classes for Json (see json.h).
#include "common/json.h"

#include <algorithm>

// Each line here must match an extern template declaration in json.h: a class declared there but
// not instantiated here would leave its users with undefined symbols at link time.
template class nlohmann::basic_json<nlohmann::ordered_map>;
template struct nlohmann::ordered_map<std::string, Json>;
template class std::vector<Json>;
template class nlohmann::detail::iter_impl<const Json>;
template class nlohmann::detail::serializer<Json>;
template class nlohmann::detail::json_sax_dom_parser<Json>;
template class nlohmann::detail::json_sax_dom_callback_parser<Json>;
template class nlohmann::detail::lexer<Json, json_instances::StringInput>;
template class nlohmann::detail::lexer<Json, json_instances::CharsInput>;
template class nlohmann::detail::parser<Json, json_instances::StringInput>;
template class nlohmann::detail::parser<Json, json_instances::CharsInput>;
template class nlohmann::detail::lexer<Json, json_instances::ChunkInput>;
template class nlohmann::detail::parser<Json, json_instances::ChunkInput>;

namespace json_instances {

namespace {
constexpr std::streamsize kChunkBytes = 64 * 1024;
}

ChunkInput::ChunkInput(std::streambuf& bytes)
    : bytes_(&bytes), chunk_(std::make_unique<char[]>(kChunkBytes)) {}

std::char_traits<char>::int_type ChunkInput::next_chunk() {
  // Waits for the buffer's next bytes, then takes what it holds of them.
  if (bytes_->sgetc() == std::char_traits<char>::eof()) return std::char_traits<char>::eof();
  // The peek above has shown one byte, but in_avail() may still answer 0 or -1, so at least 1 is
  // asked for; 200000 waiting bytes are cut to the 65536 the chunk holds.
  const std::streamsize held = std::clamp<std::streamsize>(bytes_->in_avail(), 1, kChunkBytes);
  const std::streamsize n = bytes_->sgetn(chunk_.get(), held);
  if (n <= 0) return std::char_traits<char>::eof();
  at_ = chunk_.get();
  end_ = at_ + n;
  // Converted through to_int_type because a plain char 0xFF may be -1, which reads as end of
  // input; this gives 255.
  return std::char_traits<char>::to_int_type(*at_++);
}

}  // namespace json_instances
