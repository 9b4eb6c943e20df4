/*
 * Checks the JSON text of the adaptive machine profile in both directions. Profiles are written
 * compactly and as a member of an indented document, and both forms must read back to an equal
 * profile. Hand-written texts then pin the reader's defaults, its value ranges and its exact error
 * messages, with helpers that add members to a valid base and cut the position off a message. The
 * last test reads from a shared JsonTextReader and checks where the reader stands afterwards.
 */
#include <gtest/gtest.h>

#include "forms_test_support.h"
#include "settings/machine_profile_text.h"

namespace quillora::settings {
namespace {

using forms_test::sample_profile;

// Enough members for a read to succeed. Naming one of them again in a case makes it a duplicate.
const std::string kRequiredMembers =
    R"("machine_tier": "high", "cpu_brand": "c", "logical_cores": 8, "total_memory_gb": 16, "low_power_cpu": false, "recommended_model_id": "m")";

// The extra members come after the required ones, and an empty text adds no comma, which would
// make the JSON invalid.
std::string profile_with(const std::string& members) {
  return "{" + kRequiredMembers + (members.empty() ? "" : ", " + members) + "}";
}

// Cuts the message at its last " at line ", so a case need not work out a column. A message
// without a position is returned whole, and a successful read gives "(read)", so an unexpected
// success shows up as a plain mismatch.
std::string bare_message(const Result<std::optional<AdaptiveMachineProfile>>& read) {
  if (read) return "(read)";
  const std::string& message = read.error().message;
  return message.substr(0, message.rfind(" at line "));
}

TEST(MachineProfileText, CompactAndIndentedFormsAgree) {
  std::string compact;
  serialize_adaptive_machine_profile(sample_profile(), compact);
  EXPECT_EQ(compact, OrderedJson::parse(compact).dump());  // no white space outside texts
  EXPECT_EQ(compact.substr(0, 64), R"({"profile_schema_version":4,"app_version":"1.2.3","backend_versi)");
  // The score is written as a short float. Widened to double first, 3.1f would print as
  // 3.0999999046325684.
  EXPECT_NE(compact.find(R"("final_score":3.1,"tier_reason":)"), std::string::npos);

  OrderedJson document = OrderedJson::object();
  write_adaptive_machine_profile_field(document, sample_profile());
  // Parsing the indented text and dumping it again removes the white space. OrderedJson keeps the
  // order of members, so the comparison below covers order as well as values.
  const OrderedJson indented = OrderedJson::parse(document.dump(2))["adaptive_machine_profile"];
  EXPECT_EQ(indented.dump(), compact);

  std::string none;
  serialize_adaptive_machine_profile(std::nullopt, none);
  EXPECT_EQ(none, "null");
}

TEST(MachineProfileText, BothFormsReadBackToTheSameProfile) {
  AdaptiveMachineProfile profile = sample_profile();
  // One third has no finite decimal form, so the text must carry enough digits to give back the
  // same float.
  profile.machine_score_details.final_score = 1.0f / 3.0f;
  profile.on_battery = std::nullopt;
  std::string compact;
  serialize_adaptive_machine_profile(profile, compact);
  auto read = read_adaptive_machine_profile_text(compact);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, profile);

  OrderedJson document = OrderedJson::object();
  write_adaptive_machine_profile_field(document, profile);
  const std::string member = document.dump(2);
  // Takes the value out of the one-member document: it starts after the first ": " and stops
  // before the outer closing brace. The line break left at the end is white space the reader
  // accepts.
  auto indented = read_adaptive_machine_profile_text(member.substr(member.find(": ") + 2, member.size() - 1 - (member.find(": ") + 2)));
  ASSERT_TRUE(indented) << indented.error().message;
  EXPECT_EQ(*indented, profile);
}

TEST(MachineProfileText, ReaderRulesAndMessages) {
  auto null = read_adaptive_machine_profile_text(" null ");
  ASSERT_TRUE(null) << null.error().message;
  EXPECT_FALSE(*null);
  EXPECT_EQ(read_adaptive_machine_profile_text("{}").error().message, "missing field `machine_tier` at line 1 column 2");

  // An unknown member is skipped with its whole nested value, and members left out take the
  // defaults checked below.
  auto minimal = read_adaptive_machine_profile_text(profile_with(R"("unknown": {"x": [1]})"));
  ASSERT_TRUE(minimal) << minimal.error().message;
  ASSERT_TRUE(*minimal);
  EXPECT_EQ((*minimal)->machine_score_details, MachineScoreDetails{});
  EXPECT_EQ((*minimal)->gpu_kind, GpuKind::Unknown);
  EXPECT_EQ((*minimal)->power_mode, PowerMode::Unknown);
  EXPECT_FALSE((*minimal)->on_battery);
  EXPECT_EQ((*minimal)->profile_schema_version, 0u);

  auto partial_details = read_adaptive_machine_profile_text(profile_with(R"("machine_score_details": {"ram_score": 2, "x": 1})"));
  ASSERT_TRUE(partial_details) << partial_details.error().message;
  EXPECT_EQ((*partial_details)->machine_score_details.ram_score, 2);
  EXPECT_EQ((*partial_details)->machine_score_details.tier_reason, "");

  struct Case {
    std::string members;
    std::string message;
  };
  // A repeated key is reported before its value is looked at: "ultra" and 256 are bad values here,
  // yet the message is about the duplicate. Null is refused for the score details, although
  // leaving them out is fine.
  const Case cases[] = {
      {R"("machine_score_details": null)", "invalid type: null, expected struct MachineScoreDetails"},
      {R"("machine_score_details": {"ram_score": 1, "ram_score": 2})", "duplicate field `ram_score`"},
      {R"("gpu_kind": "Integrated")",
       "unknown variant `Integrated`, expected one of `none`, `integrated`, `dedicated`, `unknown`"},
      {R"("machine_tier": "ultra")", "duplicate field `machine_tier`"},
      {R"("cpu_brand": "again")", "duplicate field `cpu_brand`"},
      {R"("logical_cores": 256)", "duplicate field `logical_cores`"},
      {R"("on_battery": "yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"("runtime_power_snapshot_at": -5)", "invalid value: integer `-5`, expected u64"},
      {R"("profile_schema_version": 65536)", "invalid value: integer `65536`, expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(bare_message(read_adaptive_machine_profile_text(profile_with(c.members))), c.message) << c.members;

  // The same bad values, now under keys that occur once, reach the value checks. 256 is the first
  // number too large for u8, and the text after it holds the largest accepted values, 255 and
  // 65535.
  EXPECT_EQ(bare_message(read_adaptive_machine_profile_text(
                R"({"machine_tier": "ultra", "cpu_brand": "c", "logical_cores": 8, "total_memory_gb": 16, "low_power_cpu": false, "recommended_model_id": "m"})")),
            "unknown variant `ultra`, expected one of `low`, `medium`, `high`");
  EXPECT_EQ(bare_message(read_adaptive_machine_profile_text(
                R"({"machine_tier": "low", "cpu_brand": "c", "logical_cores": 256, "total_memory_gb": 65535, "low_power_cpu": false, "recommended_model_id": "m"})")),
            "invalid value: integer `256`, expected u8");
  auto widest = read_adaptive_machine_profile_text(
      R"({"machine_tier": "low", "cpu_brand": "c", "logical_cores": 255, "total_memory_gb": 65535, "low_power_cpu": false, "recommended_model_id": "m"})");
  ASSERT_TRUE(widest) << widest.error().message;
  EXPECT_EQ((*widest)->total_memory_gb, 65535);
  EXPECT_EQ(bare_message(read_adaptive_machine_profile_text("[]")), "invalid type: sequence, expected struct AdaptiveMachineProfile");
  EXPECT_EQ(bare_message(read_adaptive_machine_profile_text("null 1")), "trailing characters");
}

TEST(MachineProfileText, ReaderLeavesTheTextReaderAfterTheValue) {
  const std::string text = "  null , " + profile_with("") + " ]";
  JsonTextReader reader(text);
  auto first = deserialize_adaptive_machine_profile(reader);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  // What follows is the enclosing text's: here a comma, then a second profile.
  auto rest = reader.read_string();
  ASSERT_FALSE(rest);
  // Two blanks, "null" in columns 3 to 6 and a blank put the comma in column 8. An error there
  // shows that the reader stopped behind the null and consumed nothing of the enclosing text.
  EXPECT_EQ(reader.message_with_position(rest.error()), "expected value at line 1 column 8");
}

}  // namespace
}  // namespace quillora::settings
