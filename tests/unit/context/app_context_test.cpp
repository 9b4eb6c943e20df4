#include <gtest/gtest.h>

#include "context/app_context.h"

namespace quillora::context {
namespace {

TEST(AppContext, JsonFormKeepsTheKeyOrderAndLeavesAnAbsentLanguageOut) {
  AppTranscriptionContext code{"code", "main.rs - quillora - Visual Studio Code", AppContextCategory::code,
                               CodeLanguage::rust, 1765000000123};
  EXPECT_EQ(app_context_to_json(code).dump(),
            R"({"process_name":"code","window_title":"main.rs - quillora - Visual Studio Code","category":"code",)"
            R"("code_language":"rust","detected_at_ms":1765000000123})");
  AppTranscriptionContext none;
  EXPECT_EQ(app_context_to_json(none).dump(),
            R"({"process_name":null,"window_title":null,"category":"unknown","detected_at_ms":0})");
  for (const auto& context : {code, none}) {
    auto back = app_context_from_json(Json::parse(app_context_to_json(context).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, context);
  }
}

TEST(AppContext, ReaderAcceptsAnyOrderAndNullsAndNamesWhatIsWrong) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"detected_at_ms": 5, "category": "chat"})", nullptr},
      {R"({"detected_at_ms": 5, "category": "notes", "code_language": null, "window_title": null})", nullptr},
      {R"({"detected_at_ms": 5})", "missing field `category`"},
      {R"({"category": "email"})", "missing field `detected_at_ms`"},
      {R"({"category": "Code", "detected_at_ms": 1})",
       "unknown variant `Code`, expected one of `code`, `email`, `chat`, `document`, `notes`, `browser`, `unknown`"},
      {R"({"category": "code", "code_language": "javascript", "detected_at_ms": 1})",
       "unknown variant `javascript`, expected one of `rust`, `python`, `java_script`, `type_script`, `go`, `java`, "
       "`c_sharp`, `cpp`, `html`, `css`, `shell`, `json`, `toml`, `yaml`, `markdown`"},
      {R"({"category": 3, "detected_at_ms": 1})", "invalid type: integer `3`, expected a string"},
      {R"({"category": "code", "detected_at_ms": -1})", "invalid value: integer `-1`, expected u64"},
      {R"(["code"])", "invalid type: sequence, expected struct AppTranscriptionContext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = app_context_from_json(Json::parse(c.json));
    if (!c.error) {
      EXPECT_TRUE(read) << read.error().message;
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(AppContext, NamesDocsAndDisplayForms) {
  EXPECT_EQ(category_display(AppContextCategory::document), "Document");
  EXPECT_EQ(category_doc(AppContextCategory::unknown), "App not recognised \u2014 neutral behaviour");
  for (size_t i = 0; i < kAppContextCategoryCount; ++i) {
    auto parsed = parse_category(category_names()[i]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(static_cast<size_t>(*parsed), i);
  }
  EXPECT_EQ(code_language_name(CodeLanguage::type_script), "type_script");
}

}  // namespace
}  // namespace quillora::context
