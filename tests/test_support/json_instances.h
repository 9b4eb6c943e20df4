#pragma once
// The JSON library's value types, with their reader and writer, are instantiated once for
// all the tests (json_instances.cpp) instead of in every test source: the tests' precompiled
// header carries these declarations (cmake/QuilloraTargets.cmake), and each test program
// links the one copy. The code is the library's own either way.
#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

NLOHMANN_JSON_NAMESPACE_BEGIN
namespace detail {
extern template class serializer<nlohmann::json>;
extern template class serializer<nlohmann::ordered_json>;
extern template class lexer<nlohmann::json, iterator_input_adapter<const char*>>;
extern template class lexer<nlohmann::ordered_json, iterator_input_adapter<const char*>>;
extern template class parser<nlohmann::json, iterator_input_adapter<const char*>>;
extern template class parser<nlohmann::ordered_json, iterator_input_adapter<const char*>>;
extern template class lexer<nlohmann::json, iterator_input_adapter<std::string::const_iterator>>;
extern template class lexer<nlohmann::ordered_json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<nlohmann::json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<nlohmann::ordered_json, iterator_input_adapter<std::string::const_iterator>>;
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
