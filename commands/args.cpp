/*
 * Turns single entries of a command's JSON arguments into C++ strings, or into a failure that
 * names the key, the command and the reason. Both readers look the key up, check its type and only
 * then extract it, so a wrong type becomes a returned failure, not an exception. The error text is
 * built from the inside out: the value's description, then the mismatch, then the prefix with key
 * and command.
 */
#include "commands/args.h"

namespace commands {
namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// What a JSON value is, in the words a reader of the error expects: "integer `5`", "map".
std::string describe(const fw::Json& value) {
  switch (value.type()) {
    case fw::Json::value_t::null:
      return "null";
    case fw::Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    // A JSON library may hold 5 as unsigned and -5 as signed; the reader of the error sees
    // "integer" for both.
    case fw::Json::value_t::number_integer:
    case fw::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case fw::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case fw::Json::value_t::string:
      return "string " + value.dump();
    case fw::Json::value_t::array:
      return "sequence";
    case fw::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For the number 5 where a string is wanted: "invalid type: integer `5`, expected a string".
std::string type_mismatch(const fw::Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

fw::Result<std::string> required_string(const fw::Json& args, std::string_view command,
                                        std::string_view key) {
  auto it = args.find(key);
  if (it == args.end())
    return fw::Failure{invalid_args(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key))};
  // A key that is present but null ends here, not in the missing key case, and reads "invalid
  // type: null, expected a string".
  if (!it->is_string())
    return fw::Failure{invalid_args(command, key, type_mismatch(*it, "a string"))};
  return it->get<std::string>();
}

fw::Result<std::optional<std::string>> optional_string(const fw::Json& args,
                                                       std::string_view command,
                                                       std::string_view key) {
  auto it = args.find(key);
  // The end check must come first, as the iterator may not be dereferenced otherwise. An empty
  // string is still a value and passes through as one.
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return fw::Failure{invalid_args(command, key, type_mismatch(*it, "a string or null"))};
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace commands
