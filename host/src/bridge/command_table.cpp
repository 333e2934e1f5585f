/*
 * Keeps the commands by name and turns a call's raw JSON into typed arguments. For each declared
 * parameter, convert_args looks up the key and has the value checked and normalised; a mismatch
 * becomes an error that says what came and what was expected. The getters of Args rely on that
 * work and do not report errors of their own, so a handler must ask only for keys its command
 * declares, with the matching type.
 */
#include "bridge/command_table.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "lib/quoted_input.h"

namespace tolva::bridge {

std::optional<std::string> Args::opt_str(const std::string& key) const {
  auto it = values_.find(key);
  // An absent key and a null both mean "not given"; convert_args leaves an absent optional string
  // out of the values.
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::pair<std::string, std::string>> Args::pairs(const std::string& key) const {
  std::vector<std::pair<std::string, std::string>> out;
  // The indexing relies on convert() having checked that each entry is an array of exactly two
  // strings.
  for (const auto& pair : values_.at(key)) out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return out;
}

void CommandTable::add(Command command) {
  // The name is copied first because the command, name included, is moved into the map, and the
  // error text still needs it.
  auto name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) throw std::logic_error("command registered twice: " + name);
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  // The pointer stays valid while further commands are added, because std::map does not move its
  // entries.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {

// Words a rejected value for an error message. Scalars are shown with their value, arrays and
// objects only by kind, so a large argument does not fill the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case Json::value_t::string:
      return "string \"" + quoted_input(v.get_ref<const std::string&>()) + "\"";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

const char* expected(ArgType t) {
  switch (t) {
    case ArgType::String:
      return "a string";
    case ArgType::OptionalString:
      return "a string or null";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::U32:
      return "an unsigned 32-bit integer";
    case ArgType::Number:
      return "a number";
    case ArgType::StringPairs:
      return "a list of [name, value] string pairs";
  }
  return "a value";
}

// Returns the converted value, or nothing when `v` does not fit `t`.
std::optional<Json> convert(const Json& v, ArgType t) {
  switch (t) {
    case ArgType::String:
      if (v.is_string()) return v;
      return std::nullopt;
    case ArgType::OptionalString:
      if (v.is_string() || v.is_null()) return v;
      return std::nullopt;
    case ArgType::Boolean:
      if (v.is_boolean()) return v;
      return std::nullopt;
    case ArgType::Number:
      // Integers are accepted too and stored as doubles, so 3 becomes 3.0.
      if (v.is_number()) return Json(v.get<double>());
      return std::nullopt;
    case ArgType::StringPairs:
      if (!v.is_array()) return std::nullopt;
      // An empty list passes; [["a", "b"]] passes, while ["a"] or [["a", 1]] refuses the whole
      // argument.
      for (const auto& pair : v)
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
      return v;
    case ArgType::U32:
      // is_number_integer() is true for unsigned values as well, so they are taken first and read
      // in their full 64-bit range. A value that is too large falls through to the refusal below.
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return Json(static_cast<std::uint32_t>(n));
      } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return Json(static_cast<std::uint32_t>(n));
      } else if (v.is_number_float()) {
        // JavaScript sends every number as a double; whole values in range are integers.
        double d = v.get<double>();
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined behaviour. 3.0 becomes 3; 3.5, -1.0 and 4294967296.0 are refused.
        if (std::isfinite(d) && d >= 0 && d <= std::numeric_limits<std::uint32_t>::max() && std::floor(d) == d)
          return Json(static_cast<std::uint32_t>(d));
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<Args> convert_args(const Command& command, const Json& raw) {
  if (!raw.is_object())
    return fail("Invalid arguments for command `" + command.name + "`: expected an object, got " + describe(raw) + ".");
  Json out = Json::object();
  for (const auto& param : command.params) {
    auto it = raw.find(param.key);
    if (it == raw.end()) {
      // Only an optional string may be missing; it gets no entry in the result, and opt_str reads
      // that as nothing.
      if (param.type == ArgType::OptionalString) continue;
      return fail("Invalid argument `" + param.key + "` for command `" + command.name + "`: missing required key `" +
                  param.key + "`.");
    }
    auto converted = convert(*it, param.type);
    // An empty optional means a mismatch. An accepted null is a filled optional that holds JSON
    // null, so it passes.
    if (!converted)
      return fail("Invalid argument `" + param.key + "` for command `" + command.name +
                  "`: invalid type: " + describe(*it) + ", expected " + expected(param.type) + ".");
    // Only declared keys are copied, so a handler never sees the others.
    out[param.key] = std::move(*converted);
  }
  return Args(std::move(out));
}

}  // namespace tolva::bridge
