// The one compiled copy of nlohmann's classes for Json (see json.h).
#include "common/json.h"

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
