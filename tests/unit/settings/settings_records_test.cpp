/*
 * Feeds JSON literals to the readers of the settings records and compares the outcome with exact
 * error texts, then checks the writers against exact output. Tables of cases go through run_cases,
 * which judges acceptance or the message, while separate assertions look at the values read. The
 * action and provider records can also come as arrays, whose elements are taken by position. The
 * machine profile is checked for its fallbacks and for a full round trip through text.
 */
#include <gtest/gtest.h>

#include "settings/machine_profile.h"
#include "settings/records.h"

namespace quillora::settings {
namespace {

struct Case {
  const char* json;
  const char* error;  // nullptr: reads
};

// Read is a template parameter because the readers return results of different types; a row needs
// just a result that converts to bool and an error with a message. The values read are not looked
// at here, so a row with a null error proves acceptance and nothing about the contents.
template <typename Read>
void run_cases(Read read, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = read(Json::parse(c.json));
    if (c.error) {
      // A fatal check, because error() is meaningful only on a failed result. It returns from
      // run_cases alone: the remaining rows are dropped, while the calling test goes on.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

// The rows for key fix its range at 0 to 255 and refuse 1.0 and "1" instead of converting them. In
// the array form the order is key, name, description, prompt, model, provider_id. For [1, "n"] the
// message says length 3, not 2: description at index 2 may be absent, so prompt at index 3 is the
// first element really missed. With seven elements the reported length is the actual count.
TEST(SettingsRecords, PostProcessActionReaderTable) {
  run_cases(read_post_process_action,
            {
                {R"({"key": 255, "name": "n", "prompt": "p"})", nullptr},
                {R"({"key": 0, "name": "", "prompt": "", "description": null})", nullptr},
                {R"({"key": 256, "name": "n", "prompt": "p"})", "invalid value: integer `256`, expected u8"},
                {R"({"key": -1, "name": "n", "prompt": "p"})", "invalid value: integer `-1`, expected u8"},
                {R"({"key": 1.0, "name": "n", "prompt": "p"})", "invalid type: floating point `1.0`, expected u8"},
                {R"({"key": "1", "name": "n", "prompt": "p"})", "invalid type: string \"1\", expected u8"},
                {R"({"key": 1, "prompt": "p"})", "missing field `name`"},
                {R"({"key": 1, "name": "n"})", "missing field `prompt`"},
                {R"({"key": 1, "name": 5, "prompt": "p"})", "invalid type: integer `5`, expected a string"},
                {R"({"key": 1, "name": null, "prompt": "p"})", "invalid type: null, expected a string"},
                {R"({"key": 1, "name": "n", "prompt": "p", "model": false})",
                 "invalid type: boolean `false`, expected a string"},
                {R"([1, "n"])", "invalid length 3, expected struct PostProcessAction with 6 elements"},
                {R"([1, "n", null, "p"])", nullptr},
                {R"([1, "n", null, "p", null, null, 7])", "invalid length 7, expected fewer elements in array"},
                {R"("x")", "invalid type: string \"x\", expected struct PostProcessAction"},
                {R"(null)", "invalid type: null, expected struct PostProcessAction"},
            });

  auto action = read_post_process_action(Json::parse(R"({"key": 3, "name": "n", "prompt": "p", "Model": 1})"));
  ASSERT_TRUE(action);
  EXPECT_EQ(action->key, 3);
  EXPECT_FALSE(action->description);
  EXPECT_FALSE(action->model);
  EXPECT_FALSE(action->provider_id);
  auto positional = read_post_process_action(Json::parse(R"([2, "n", "d", "p"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->description, "d");
  EXPECT_EQ(positional->prompt, "p");
}

TEST(SettingsRecords, ProviderOptionalMembersAndKeyMatching) {
  auto provider = read_post_process_provider(Json::parse(R"({"id": "a", "label": "A", "base_url": "u"})"));
  ASSERT_TRUE(provider);
  EXPECT_FALSE(provider->allow_base_url_edit);
  EXPECT_FALSE(provider->models_endpoint);
  EXPECT_FALSE(provider->supports_structured_output);
  // Absent and null are different things for a boolean: leaving allow_base_url_edit out gives
  // false, as checked above, but an explicit null is a type error. An optional text, such as the
  // description of an action, does take null.
  run_cases(read_post_process_provider,
            {
                {R"({"id": "a", "label": "A", "base_url": "u", "allow_base_url_edit": null})",
                 "invalid type: null, expected a boolean"},
                // Keys differing in case or word form are skipped, whatever their value.
                {R"({"Id": "a", "label": "A", "base_url": "u"})", "missing field `id`"},
                {R"({"id": "a", "label": "A", "baseUrl": "u"})", "missing field `base_url`"},
                {R"({"id": "a", "label": "A", "base_url": "u", "extra": {"deep": [1, {"x": null}]}})", nullptr},
                {R"([])", "invalid length 0, expected struct PostProcessProvider with 6 elements"},
            });
}

TEST(SettingsRecords, SnippetsBindingsAndPrompts) {
  run_cases(read_voice_snippet, {
                                    {R"({"trigger": "t", "expansion": "e"})", "missing field `id`"},
                                    {R"({"id": "1", "trigger": "", "expansion": "e"})", nullptr},
                                    {R"(["a", "b", "c", "d"])", "invalid length 4, expected fewer elements in array"},
                                });
  run_cases(read_bindings, {
                               {R"({})", nullptr},
                               {R"(null)", "invalid type: null, expected a map"},
                               {R"([])", "invalid type: sequence, expected a map"},
                               {R"({"x": {"id": "x", "name": "n", "description": "d", "default_binding": ""}})",
                                "missing field `current_binding`"},
                           });
  // The member name is not compared with the binding's id.
  auto bindings = read_bindings(Json::parse(
      R"({"other": {"id": "x", "name": "n", "description": "d", "default_binding": "a", "current_binding": "b"}})"));
  ASSERT_TRUE(bindings);
  EXPECT_EQ(bindings->at("other").id, "x");
  run_cases(read_saved_processing_model,
            {{R"({"id": "1", "provider_id": "p", "model_id": "m"})", "missing field `label`"}});
  run_cases(read_llm_prompt, {{R"({"id": "1", "name": "n", "prompt": "p"})", nullptr},
                              {R"({"id": "1", "name": "n"})", "missing field `prompt`"}});
}

TEST(SettingsRecords, WritersCarryEveryMemberInByteOrder) {
  PostProcessAction action;
  action.key = 4;
  action.name = "n";
  action.prompt = "p";
  // The optionals left unset are written as null instead of being dropped, so all six members
  // appear. Their order comes from the names, not from the order in which they were assigned.
  EXPECT_EQ(to_json(action).dump(),
            R"({"description":null,"key":4,"model":null,"name":"n","prompt":"p","provider_id":null})");
  EXPECT_EQ(to_json(PostProcessProvider{"i", "l", "u", true, "m", false}).dump(),
            R"({"allow_base_url_edit":true,"base_url":"u","id":"i","label":"l","models_endpoint":"m",)"
            R"("supports_structured_output":false})");
}

TEST(MachineProfileRecord, ReaderTable) {
  // These six members are enough for a read. The others checked below fall back: the enumerations
  // to Unknown, the score details to a default-constructed value.
  const char* minimal =
      R"({"machine_tier": "high", "cpu_brand": "c", "logical_cores": 8, "total_memory_gb": 65535,
          "low_power_cpu": false, "recommended_model_id": "m"})";
  auto profile = read_machine_profile(Json::parse(minimal));
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->total_memory_gb, 65535);
  EXPECT_EQ(profile->gpu_kind, GpuKind::Unknown);
  EXPECT_EQ(profile->npu_kind, NpuKind::Unknown);
  EXPECT_EQ(profile->power_mode, PowerMode::Unknown);
  EXPECT_FALSE(profile->on_battery);
  EXPECT_EQ(profile->machine_score_details, MachineScoreDetails{});

  // Parses the minimal record afresh and lays the given members over it, so a case differs from a
  // readable record in just those members. A name already present is overwritten: logical_cores
  // goes from 8 to 256.
  auto with = [&](const char* member) {
    Json value = Json::parse(minimal);
    auto extra = Json::parse(member);
    for (auto& [k, v] : extra.items()) value[k] = v;
    return value;
  };
  EXPECT_EQ(read_machine_profile(Json::object()).error().message, "missing field `machine_tier`");
  EXPECT_EQ(read_machine_profile(with(R"({"logical_cores": 256})")).error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_machine_profile(with(R"({"machine_score_details": null})")).error().message,
            "invalid type: null, expected struct MachineScoreDetails");
  EXPECT_EQ(read_machine_profile(with(R"({"gpu_kind": "discrete"})")).error().message,
            "unknown variant `discrete`, expected one of `none`, `integrated`, `dedicated`, `unknown`");
  EXPECT_EQ(read_machine_profile(with(R"({"on_battery": 1})")).error().message,
            "invalid type: integer `1`, expected a boolean");
  // The profile has no positional form, unlike the action and provider records, so an array is
  // refused by its type rather than by its length.
  EXPECT_EQ(read_machine_profile(Json::array()).error().message,
            "invalid type: sequence, expected struct AdaptiveMachineProfile");
  auto details = read_machine_profile(with(R"({"machine_score_details": {"final_score": 2, "tier_reason": "r"}})"));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->machine_score_details.final_score, 2.0f);
  EXPECT_EQ(details->machine_score_details.tier_reason, "r");
}

TEST(MachineProfileRecord, RoundTripsWithWidenedFloats) {
  AdaptiveMachineProfile p;
  p.profile_schema_version = 4;
  p.app_version = "0.1.0";
  p.machine_score_details.gpu_prebench_bonus = 0.8f;
  p.machine_score_details.final_score = -1.25f;
  p.machine_score_details.tier_reason = "ram=3";
  p.machine_tier = MachineTier::Medium;
  p.cpu_brand = "Brand \u00ae";
  p.logical_cores = 255;
  p.gpu_name = "GPU";
  p.on_battery = false;
  p.runtime_power_snapshot_at = 1'700'000'000'000ULL;
  p.recommended_model_id = "m";
  p.active_runtime_model_id = "n";
  auto json = machine_profile_to_json(p);
  ASSERT_TRUE(json);
  // Unset members count too, since they are written as null, so these counts change when a member
  // is added to either record.
  EXPECT_EQ(json->size(), 23u);
  EXPECT_EQ(json->at("machine_score_details").size(), 10u);
  // The float nearest to 0.8 is widened to double before printing, which brings out
  // 0.800000011920929. Reading that number back and narrowing it gives the same float, so the
  // equality at the end can be exact.
  EXPECT_NE(json->dump().find(R"("gpu_prebench_bonus":0.800000011920929)"), std::string::npos);
  EXPECT_TRUE(json->at("secondary_model_id").is_null());
  auto back = read_machine_profile(Json::parse(json->dump()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace quillora::settings
