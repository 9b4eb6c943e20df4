// The one instantiation of what test_support/json_instances.h declares.
#include "test_support/json_instances.h"

// Each definition here answers an extern template declaration in the header. One declared there
// but left out here can leave a test program with unresolved symbols.
template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;

NLOHMANN_JSON_NAMESPACE_BEGIN
namespace detail {
// These classes live in the library's own detail namespace, so its macros open and close the
// matching versioned namespace around them.
template class serializer<nlohmann::json>;
template class serializer<nlohmann::ordered_json>;
template class lexer<nlohmann::json, iterator_input_adapter<const char*>>;
template class lexer<nlohmann::ordered_json, iterator_input_adapter<const char*>>;
template class parser<nlohmann::json, iterator_input_adapter<const char*>>;
template class parser<nlohmann::ordered_json, iterator_input_adapter<const char*>>;
// Reading from a std::string uses another iterator type than const char*, hence separate lexers
// and parsers.
template class lexer<nlohmann::json, iterator_input_adapter<std::string::const_iterator>>;
template class lexer<nlohmann::ordered_json, iterator_input_adapter<std::string::const_iterator>>;
template class parser<nlohmann::json, iterator_input_adapter<std::string::const_iterator>>;
template class parser<nlohmann::ordered_json, iterator_input_adapter<std::string::const_iterator>>;
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
