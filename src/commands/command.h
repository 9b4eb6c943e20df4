#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/execution_mode.h"
#include "commands/json_reader.h"
#include "commands/json_writer.h"
#include "core/member_table.h"
#include "core/result.h"
#include "core/type_collection.h"
#include "framework/app.h"
#include "framework/invoke.h"
#include "settings/enum_codec.h"

// How a page command is declared. A declaration names the command, lists its
// parameters in order and gives a body that takes the decoded values by value:
//
//   table.add(commands::sync_command("change_ptt_setting",
//       commands::params(commands::state<SettingsStore>("store"), commands::arg<bool>("enabled")),
//       [](std::shared_ptr<SettingsStore> store, bool enabled) -> Status { ... }));
//
// Parameter kinds: arg<T>(name) reads the body's member under the name's camelCase
// wire key (T = std::optional<U> for one that may be left out); state<T>(name) fetches
// the application's managed std::shared_ptr<T>; window() gives the CallingWindow;
// app() the std::shared_ptr<framework::App>.
//
// The body's return type sets the result kind: Result<T> (Status for a null success)
// answers the value or rejects with the error's message; void answers null; any other
// type is sent as it is.
//
// The declaration is also what the command catalogue and the pages' typed client are
// made of. The types of the arguments and of the result follow from the C++ types
// wherever the member codecs describe them (core/member_table.h); where the C++ type does
// not say what the page receives (a JSON value built by hand, a count kept in a size_t
// that the pages know as usize), the declaration says it before the parameters: by the
// record whose form a hand-built value has, returns<Record>() (lists and optionals of
// one too) or, for a record described by hand, returns<&record_type_info>(); what is no
// record in the catalogue's notation, arg<T>(name, "notation") and returns("notation").
// A command the pages' client documents gives its comment there too:
// doc(" One line.\n Another.").
namespace quillora::commands {

enum class ResultKind { ResultOrError, PlainValue, NoResult };
enum class ParamKind { App, Window, State, Argument };

// The type of an argument or of a result as the catalogue names it: either a notation
// given with the declaration ("string", "array of X", "X or null", "[X, Y]", a type name;
// "null" for no value) or the description of the C++ type.
struct TypeSpec {
  std::string notation;
  DataType (*describe)(TypeCollection&) = nullptr;
  bool known() const { return !notation.empty() || describe != nullptr; }
};

// Whether the member codecs describe T, the element types of a container included.
// An enumeration is described by the names of its EnumNames.
template <typename T>
constexpr bool has_codec_description() {
  if constexpr (std::is_enum_v<T>)
    return requires { sizeof(EnumNames<T>); };
  else
    return requires(TypeCollection& types) { member_codecs::Codec<T>::type(types); };
}
template <typename T>
struct describable : std::bool_constant<has_codec_description<T>()> {};
template <typename T>
struct describable<std::optional<T>> : describable<T> {};
template <typename T>
struct describable<std::vector<T>> : describable<T> {};
template <typename T>
struct describable<std::map<std::string, T>> : describable<T> {};

// The description of T where the member codecs have one; unknown otherwise.
template <typename T>
TypeSpec type_spec_of() {
  if constexpr (describable<T>::value)
    return TypeSpec{{}, &member_codecs::Codec<T>::type};
  else
    return TypeSpec{};
}

struct ParamInfo {
  std::string name;      // snake_case, as declared
  std::string wire_key;  // lowerCamelCase
  ParamKind kind;
  TypeSpec type{};       // for an argument
};

// `binding_id` → `bindingId`, `_add_to_dict` → `addToDict`: split at "_", drop empty
// pieces, keep the first, capitalise the first letter of each later one.
std::string wire_key(std::string_view name);

// The window whose page made the call.
struct CallingWindow {
  std::string label;
};

// What a parameter is decoded from.
struct CallContext {
  std::string_view command;
  const framework::Invoke& invoke;
};

// A decoded parameter, or the complete error value to answer with.
template <typename T>
using Decoded = tl::expected<T, std::string>;

// The texts of the dispatcher's own failures.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view message);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string bytes_payload_message(std::string_view command, std::string_view key);
std::string missing_state_message(std::string_view command, std::string_view key);
inline constexpr std::string_view kNoWindowMessage = "the calling web view belongs to no window";

template <typename T>
struct ArgParam {
  using value_type = T;
  std::string name;
  std::string key;
  TypeSpec type;
  ParamInfo info() const { return {name, key, ParamKind::Argument, type}; }

  Decoded<T> decode(const CallContext& ctx) const {
    auto fail_with = [&](std::string message) {
      return tl::unexpected<std::string>(invalid_args_message(key, ctx.command, message));
    };
    if (std::holds_alternative<framework::RawBytes>(ctx.invoke.body))
      return fail_with(bytes_payload_message(ctx.command, key));
    const Json& body = std::get<Json>(ctx.invoke.body);
    if (body.is_object()) {
      auto it = body.find(key);
      if (it != body.end()) {
        auto value = JsonReader<T>::read(*it);
        if (!value) return fail_with(std::move(value.error()));
        return std::move(*value);
      }
    }
    if constexpr (is_optional<T>::value) {
      return T();
    } else {
      return fail_with(missing_key_message(ctx.command, key));
    }
  }

 private:
  template <typename U>
  struct is_optional : std::false_type {};
  template <typename U>
  struct is_optional<std::optional<U>> : std::true_type {};
};

template <typename T>
struct StateParam {
  using value_type = std::shared_ptr<T>;
  std::string name;
  std::string key;
  ParamInfo info() const { return {name, key, ParamKind::State}; }

  Decoded<value_type> decode(const CallContext& ctx) const {
    value_type value = ctx.invoke.app ? ctx.invoke.app->template state<T>() : nullptr;
    if (!value) return tl::unexpected<std::string>(missing_state_message(ctx.command, key));
    return value;
  }
};

struct WindowParam {
  using value_type = CallingWindow;
  ParamInfo info() const { return {"window", "window", ParamKind::Window}; }
  Decoded<CallingWindow> decode(const CallContext& ctx) const {
    if (!ctx.invoke.window_label) return tl::unexpected<std::string>(std::string(kNoWindowMessage));
    return CallingWindow{*ctx.invoke.window_label};
  }
};

struct AppParam {
  using value_type = std::shared_ptr<framework::App>;
  ParamInfo info() const { return {"app", "app", ParamKind::App}; }
  Decoded<value_type> decode(const CallContext& ctx) const {
    if (!ctx.invoke.app) return tl::unexpected<std::string>(std::string("the call came from no application"));
    return ctx.invoke.app;
  }
};

template <typename T>
ArgParam<T> arg(std::string_view name) {
  return ArgParam<T>{std::string(name), wire_key(name), type_spec_of<T>()};
}
// An argument whose type the pages know under `notation`.
template <typename T>
ArgParam<T> arg(std::string_view name, std::string_view notation) {
  return ArgParam<T>{std::string(name), wire_key(name), TypeSpec{std::string(notation), nullptr}};
}
template <typename T>
StateParam<T> state(std::string_view name) {
  return StateParam<T>{std::string(name), wire_key(name)};
}
inline WindowParam window() { return {}; }
inline AppParam app() { return {}; }

template <typename... P>
std::tuple<P...> params(P... p) {
  return std::tuple<P...>(std::move(p)...);
}

// A record without a member table, described by its own describing function: lists and
// optionals of it are described as the member codecs describe theirs
// (returns<std::vector<DescribedBy<&audio_device_type_info>>>()).
template <TypeRef (*Describe)(TypeCollection&)>
struct DescribedBy {};

}  // namespace quillora::commands

template <quillora::TypeRef (*Describe)(quillora::TypeCollection&)>
struct quillora::member_codecs::Codec<quillora::commands::DescribedBy<Describe>> {
  static DataType type(TypeCollection& types) { return type_builders::named(Describe(types)); }
};

namespace quillora::commands {

// The result type of a declaration whose body answers JSON it builds itself: the record
// (or list, or optional) whose form it answers, described by the member codecs, or else
// the catalogue's notation.
struct Returns {
  TypeSpec type;
};
template <typename T>
Returns returns() {
  static_assert(describable<T>::value, "the member codecs describe no such type: give its notation");
  return Returns{type_spec_of<T>()};
}
// A record without a member table, by its describing function.
template <TypeRef (*Describe)(TypeCollection&)>
Returns returns() {
  return returns<DescribedBy<Describe>>();
}
inline Returns returns(std::string_view notation) { return Returns{TypeSpec{std::string(notation), nullptr}}; }

// The comment the pages' client shows above a command: its lines, each with its leading
// blank.
struct Documentation {
  std::string_view text;
};
inline Documentation doc(std::string_view text) { return Documentation{text}; }

// One command as the dispatcher keeps it.
struct Command {
  std::string name;
  ExecutionMode mode = ExecutionMode::Sync;
  ResultKind result_kind = ResultKind::ResultOrError;
  std::vector<ParamInfo> params;
  TypeSpec result;            // the success value's type; "null" for none
  std::string documentation;  // for the pages' client; empty for most commands
  // Builds the parameters from the invoke, runs the body and answers the invoke's reply
  // exactly once. Runs on whatever thread calls it; the dispatcher picks the thread.
  std::function<void(framework::Invoke&)> run;

  bool has_json_arguments() const {
    for (const auto& p : params)
      if (p.kind == ParamKind::Argument) return true;
    return false;
  }
};

namespace detail {

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<tl::expected<T, Error>> : std::true_type {
  using value_type = T;
};

// The success value's type: "null" for none, else that of the value answered.
template <typename R>
TypeSpec result_spec_of() {
  if constexpr (std::is_void_v<R>) {
    return TypeSpec{"null", nullptr};
  } else if constexpr (is_result<R>::value) {
    if constexpr (std::is_void_v<typename is_result<R>::value_type>)
      return TypeSpec{"null", nullptr};
    else
      return type_spec_of<typename is_result<R>::value_type>();
  } else {
    return type_spec_of<R>();
  }
}

template <typename R>
constexpr ResultKind result_kind_of() {
  if constexpr (std::is_void_v<R>)
    return ResultKind::NoResult;
  else if constexpr (is_result<R>::value)
    return ResultKind::ResultOrError;
  else
    return ResultKind::PlainValue;
}

// Sends the success value, or the writer's message when it has no JSON text.
template <typename T>
void resolve_with(framework::InvokeReply& reply, const T& value) {
  OrderedJson json = to_reply_json(value);
  if (auto problem = json_text_problem(json)) {
    reply.reject(OrderedJson(*problem));
    return;
  }
  reply.resolve(std::move(json));
}

// A value that already is JSON, or a text, is sent as it is: a long answer is not copied.
inline void resolve_with(framework::InvokeReply& reply, OrderedJson&& json) {
  if (auto problem = json_text_problem(json)) {
    reply.reject(OrderedJson(*problem));
    return;
  }
  reply.resolve(std::move(json));
}
inline void resolve_with(framework::InvokeReply& reply, std::string&& text) {
  resolve_with(reply, OrderedJson(std::move(text)));
}

template <typename Body, typename Tuple, size_t... I>
void run_command(const std::string& name, const Body& body, const Tuple& declared, framework::Invoke& invoke,
                 std::index_sequence<I...>) {
  framework::InvokeReply* reply = invoke.reply.get();
  if (!reply) return;
  CallContext ctx{name, invoke};
  std::tuple<std::optional<typename std::tuple_element_t<I, Tuple>::value_type>...> values;
  std::optional<std::string> failure;
  // In declaration order; the first failure stops the rest.
  [[maybe_unused]] auto decode_one = [&](auto index) {
    constexpr size_t i = decltype(index)::value;
    if (failure) return;
    auto decoded = std::get<i>(declared).decode(ctx);
    if (!decoded)
      failure = std::move(decoded.error());
    else
      std::get<i>(values).emplace(std::move(*decoded));
  };
  (decode_one(std::integral_constant<size_t, I>{}), ...);
  if (failure) {
    reply->reject(OrderedJson(std::move(*failure)));
    return;
  }
  try {
    using R = std::invoke_result_t<const Body&, typename std::tuple_element_t<I, Tuple>::value_type...>;
    if constexpr (std::is_void_v<R>) {
      body(std::move(*std::get<I>(values))...);
      reply->resolve(OrderedJson());
    } else if constexpr (is_result<R>::value) {
      R result = body(std::move(*std::get<I>(values))...);
      if (!result) {
        reply->reject(OrderedJson(result.error().message));
      } else if constexpr (std::is_void_v<typename is_result<R>::value_type>) {
        reply->resolve(OrderedJson());
      } else {
        resolve_with(*reply, std::move(*result));
      }
    } else {
      resolve_with(*reply, body(std::move(*std::get<I>(values))...));
    }
  } catch (const std::exception& e) {
    // A body that throws is a fault of ours; the page still gets its one answer.
    reply->reject(OrderedJson(fmt::format("command {} failed: {}", name, e.what())));
  }
}

template <typename Body, typename... P>
Command make_command(std::string name, ExecutionMode mode, std::optional<Returns> returns, std::tuple<P...> declared,
                     Body body) {
  using R = std::invoke_result_t<const Body&, typename P::value_type...>;
  Command command;
  command.name = name;
  command.mode = mode;
  command.result_kind = result_kind_of<R>();
  command.result = returns ? std::move(returns->type) : result_spec_of<R>();
  std::apply([&](const auto&... p) { (command.params.push_back(p.info()), ...); }, declared);
  command.run = [name = std::move(name), body = std::move(body),
                 declared = std::move(declared)](framework::Invoke& invoke) {
    run_command(name, body, declared, invoke, std::index_sequence_for<P...>{});
  };
  return command;
}

template <typename Body, typename... P>
Command make_command(std::string name, ExecutionMode mode, std::tuple<P...> declared, Body body) {
  return make_command(std::move(name), mode, std::nullopt, std::move(declared), std::move(body));
}

inline Command documented(Command command, Documentation documentation) {
  command.documentation = std::string(documentation.text);
  return command;
}

}  // namespace detail

// A command that runs to its end on the thread that delivers page calls.
template <typename Body, typename... P>
Command sync_command(std::string name, std::tuple<P...> declared, Body body) {
  return detail::make_command(std::move(name), ExecutionMode::Sync, std::move(declared), std::move(body));
}
template <typename Body, typename... P>
Command sync_command(std::string name, Returns returns, std::tuple<P...> declared, Body body) {
  return detail::make_command(std::move(name), ExecutionMode::Sync, returns, std::move(declared), std::move(body));
}
template <typename... Rest>
Command sync_command(std::string name, Documentation documentation, Rest... rest) {
  return detail::documented(sync_command(std::move(name), std::move(rest)...), documentation);
}

// A command whose parameters are built and whose body runs as a task of the async
// runtime; the body may block on I/O.
template <typename Body, typename... P>
Command async_command(std::string name, std::tuple<P...> declared, Body body) {
  return detail::make_command(std::move(name), ExecutionMode::Async, std::move(declared), std::move(body));
}
template <typename Body, typename... P>
Command async_command(std::string name, Returns returns, std::tuple<P...> declared, Body body) {
  return detail::make_command(std::move(name), ExecutionMode::Async, returns, std::move(declared), std::move(body));
}
template <typename... Rest>
Command async_command(std::string name, Documentation documentation, Rest... rest) {
  return detail::documented(async_command(std::move(name), std::move(rest)...), documentation);
}

}  // namespace quillora::commands
