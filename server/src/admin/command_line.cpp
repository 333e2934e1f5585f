/*
 * Turns the words after "admin" into an Invocation with one typed command. split() separates
 * options from plain words and stores --json and --config straight in the invocation; command_of()
 * then checks that the remaining options belong to the command and converts their values. Errors
 * travel up as finished sentences. Nothing is carried out here: limits and days are only parsed,
 * and days left out stay empty for the command to fill in.
 */
#include "admin/command_line.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "admin/dates.h"
#include "config/values.h"

namespace tolva::server::admin {

// Written by hand, not derived from option_owners() or command_of(): a new command, option or
// quota kind has to be added here as well.
const char* const kUsage =
    "Usage: zenlark-server admin [--config FILE] [--json] COMMAND [ARGUMENTS]\n"
    "Works on the server's database (the database setting, from FILE and ZENLARK_DATABASE).\n"
    "Days are UTC, written YYYY-MM-DD. --json prints the result as JSON, for scripts.\n"
    "\n"
    "Commands:\n"
    "  users [--day DAY]              every user: use on DAY (default today) per kind,\n"
    "                                 quota overrides, disabled or not\n"
    "  quota EMAIL KIND [--per-minute LIMIT] [--per-day LIMIT]\n"
    "                                 sets a user's limits of one kind; LIMIT is a number or\n"
    "                                 \"default\" (the server's setting again)\n"
    "                                 KIND: ai_requests, ai_tokens, transcription_seconds, transcripts\n"
    "  disable EMAIL                  refuses the user's sessions until enabled again\n"
    "  enable EMAIL                   accepts the user's sessions again\n"
    "  revoke EMAIL                   ends every session of the user: they sign in again\n"
    "  usage [--from DAY] [--to DAY]  use per user and day (default: the 7 days up to today)\n"
    "  help                           this text\n"
    "\n"
    "Exit codes: 0 done, 1 the database failed, 2 a bad command, argument or setting.\n";

namespace {

// Option values stay raw text here, because which of them are allowed is known only once the
// command is.
struct Typed {
  std::vector<std::string> words;              // the command and its arguments
  std::map<std::string, std::string> options;  // command options, by name
};

// Options that take a value, and the commands that take each.
const std::map<std::string, std::vector<std::string>>& option_owners() {
  // --json, --config and --help are missing because they belong to no single command; split()
  // handles them itself.
  static const std::map<std::string, std::vector<std::string>> owners{
      {"--day", {"users"}},  {"--per-minute", {"quota"}}, {"--per-day", {"quota"}},
      {"--from", {"usage"}}, {"--to", {"usage"}},
  };
  return owners;
}

// Options may stand before or after the command, and a value may follow as "--day=DAY" or as the
// next argument.
Result<Typed> split(std::span<const std::string> args, Invocation& invocation) {
  Typed typed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "--" and anything with a single dash count as plain words.
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      typed.words.push_back(arg);
      continue;
    }
    const auto equals = arg.find('=');
    // Without an equals sign `equals` is npos, and substr then gives the whole argument.
    const std::string name = arg.substr(0, equals);
    // "--json=yes" fails this test and is refused below as an unknown option, since --json takes
    // no value.
    if (name == "--json" && equals == std::string::npos) {
      invocation.json = true;
      continue;
    }
    if (name == "--help" && equals == std::string::npos) {
      // Goes to the front to become the command name: "users --help" turns into "help users", and
      // help ignores the words after it.
      typed.words.insert(typed.words.begin(), "help");
      continue;
    }
    if (name != "--config" && !option_owners().contains(name)) {
      return fail("\"" + arg + "\" is not an option of zenlark-server admin.");
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Stepping i forward keeps the value from being read again as a word of its own.
      value = args[++i];
    } else {
      return fail(name + " needs a value.");
    }
    if (name == "--config") {
      // --config is kept out of `options`, so command_of() never checks it against a command. For
      // the others, emplace leaves an existing entry alone and reports it, which is how a repeated
      // option is noticed.
      invocation.config_file = value;
    } else if (!typed.options.emplace(name, value).second) {
      return fail(name + " is given twice.");
    }
  }
  return typed;
}

// Both results have `given` set; an empty limit means the server's default. The parsed size is
// unsigned but the limit is signed, so anything above 9223372036854775807 is refused instead of
// turning negative.
Result<LimitChange> parse_limit(const std::string& option, const std::string& text) {
  if (text == "default") return LimitChange{true, std::nullopt};
  auto size = config::parse_size(text);
  if (!size || *size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(option + " takes a whole number or \"default\", not \"" + text + "\".");
  }
  return LimitChange{true, static_cast<std::int64_t>(*size)};
}

// Has three outcomes: a failure for an unreadable day, an empty optional when the option was not
// typed, and otherwise the day. Callers must test the result first and the optional inside it
// second.
Result<std::optional<store::Seconds>> day_option(const Typed& typed, const std::string& name) {
  const auto it = typed.options.find(name);
  if (it == typed.options.end()) return std::optional<store::Seconds>();
  auto day = parse_day(it->second);
  if (!day) return fail(name + ": " + day.error());
  return std::optional<store::Seconds>(*day);
}

// The command's words after its name: exactly `count` of them, named for the sentence.
Result<void> expect_arguments(const Typed& typed, std::size_t count, const std::string& shape) {
  // The first word is the command, hence the minus one: "quota EMAIL KIND" has three words and a
  // count of 2. The size is unsigned and would wrap on an empty list, which parse_command_line
  // rules out.
  if (typed.words.size() - 1 == count) return {};
  return fail("Write it as: " + shape + ".");
}

Result<Command> command_of(const Typed& typed) {
  const std::string& name = typed.words.front();
  // Comes before the commands are told apart, so the branches below need not look for options that
  // aren't theirs: "revoke EMAIL --day DAY" ends here.
  for (const auto& [option, owners] : option_owners()) {
    if (typed.options.contains(option) && std::find(owners.begin(), owners.end(), name) == owners.end()) {
      return fail(name + " does not take " + option + ".");
    }
  }
  if (name == "help") return Command{ShowHelp{}};
  if (name == "users") {
    if (auto shape = expect_arguments(typed, 0, "users [--day DAY]"); !shape) return fail(shape.error());
    auto day = day_option(typed, "--day");
    if (!day) return fail(day.error());
    return Command{ListUsers{*day}};
  }
  if (name == "quota") {
    const std::string shape_text = "quota EMAIL KIND [--per-minute LIMIT] [--per-day LIMIT]";
    if (auto shape = expect_arguments(typed, 2, shape_text); !shape) return fail(shape.error());
    SetQuota quota;
    quota.email = typed.words[1];
    const auto kind = store::parse_quota_kind(typed.words[2]);
    if (!kind) {
      return fail("\"" + typed.words[2] +
                  "\" is not a quota kind: use ai_requests, ai_tokens, transcription_seconds or transcripts.");
    }
    quota.kind = *kind;
    // The pointers lead into `quota`, so one loop fills both limits. An option that was not typed
    // is skipped and its `given` stays false, which leaves that limit as it is.
    for (auto [option, target] :
         {std::pair{"--per-minute", &quota.per_minute}, std::pair{"--per-day", &quota.per_day}}) {
      const auto it = typed.options.find(option);
      if (it == typed.options.end()) continue;
      auto limit = parse_limit(option, it->second);
      if (!limit) return fail(limit.error());
      *target = *limit;
    }
    // "quota EMAIL ai_tokens" alone would change nothing, so it is refused.
    if (!quota.per_minute.given && !quota.per_day.given) {
      return fail("quota needs --per-minute, --per-day or both: write it as " + shape_text + ".");
    }
    return Command{quota};
  }
  if (name == "disable" || name == "enable") {
    if (auto shape = expect_arguments(typed, 1, name + " EMAIL"); !shape) return fail(shape.error());
    return Command{SetDisabled{typed.words[1], name == "disable"}};
  }
  if (name == "revoke") {
    if (auto shape = expect_arguments(typed, 1, "revoke EMAIL"); !shape) return fail(shape.error());
    return Command{RevokeSessions{typed.words[1]}};
  }
  if (name == "usage") {
    if (auto shape = expect_arguments(typed, 0, "usage [--from DAY] [--to DAY]"); !shape) return fail(shape.error());
    auto from = day_option(typed, "--from");
    if (!from) return fail(from.error());
    auto to = day_option(typed, "--to");
    if (!to) return fail(to.error());
    // The order can be checked only when both days were typed. Equal days pass and mean a single
    // day.
    if (*from && *to && **from > **to) {
      return fail("The days run backwards: --from " + format_day(**from) + " is after --to " + format_day(**to) + ".");
    }
    return Command{ShowUsage{*from, *to}};
  }
  return fail("\"" + name + "\" is not an admin command.");
}

}  // namespace

Result<Invocation> parse_command_line(std::span<const std::string> args) {
  Invocation invocation;
  auto typed = split(args, invocation);
  if (!typed) return fail(typed.error());
  // command_of() reads the first word unchecked, so an empty list has to stop here.
  if (typed->words.empty()) return fail("Name a command.");
  auto command = command_of(*typed);
  if (!command) return fail(command.error());
  // Set last: on any error the partly filled invocation is dropped and the caller gets only the
  // sentence.
  invocation.command = std::move(*command);
  return invocation;
}

}  // namespace tolva::server::admin
