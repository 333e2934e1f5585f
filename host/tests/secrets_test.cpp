/*
 * Tests reading, storing and deleting named secrets against an in-memory credential vault. The
 * vault logs each call it receives and can be told to fail at a chosen step, so the tests check
 * the returned value or message, what remains stored and which store operations ran. Error texts
 * are compared literally in most cases, which makes their wording part of what is tested.
 */
#include "secrets/secrets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::secrets {
namespace {

// The end of the refusal message, beginning with the quote that closes the rejected name. The
// order of the names is part of the expected text.
constexpr const char* kRefusal = "' (allowed: anthropicApiKey, groqApiKey, supadataApiKey, tolvaSession)";

// Entries in a map; each step can be made to fail with a reason.
class FakeVault : public platform::CredentialVault {
 public:
  // What the store holds. Tests fill and inspect it directly, bypassing open() and the log of
  // calls.
  std::map<std::string, std::string> entries;
  std::optional<std::string> open_failure, read_failure, write_failure, remove_failure;
  std::vector<std::string> calls;  // "open x", "read x", "write x", "remove x"

  Result<std::unique_ptr<platform::CredentialEntry>> open(const std::string& name) override {
    // Logged before the failure check, as in the entry's methods, so failed attempts show up too.
    // Opening a name that has no value succeeds and creates nothing.
    calls.push_back("open " + name);
    if (open_failure) return fail(*open_failure);
    return std::unique_ptr<platform::CredentialEntry>(std::make_unique<Entry>(*this, name));
  }

 private:
  // Handle for one name. It refers back to the vault instead of copying it, so its changes show in
  // entries at once, and it must not outlive the vault.
  class Entry : public platform::CredentialEntry {
   public:
    Entry(FakeVault& vault, std::string name) : vault_(vault), name_(std::move(name)) {}
    Result<std::optional<std::string>> read() override {
      vault_.calls.push_back("read " + name_);
      if (vault_.read_failure) return fail(*vault_.read_failure);
      auto it = vault_.entries.find(name_);
      // A missing entry is a successful read without a value, which callers can tell apart from a
      // failed read.
      return it == vault_.entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    Result<void> write(const std::string& value) override {
      vault_.calls.push_back("write " + name_);
      if (vault_.write_failure) return fail(*vault_.write_failure);
      vault_.entries[name_] = value;
      return {};
    }
    Result<bool> remove() override {
      vault_.calls.push_back("remove " + name_);
      if (vault_.remove_failure) return fail(*vault_.remove_failure);
      // erase() returns the number of removed entries, so this is false, not an error, when there
      // was nothing to remove.
      return vault_.entries.erase(name_) > 0;
    }

   private:
    FakeVault& vault_;
    std::string name_;
  };
};

// The three commands as one call shape, so tables can name them.
using Command = std::function<std::string(FakeVault&, const std::string& name)>;  // "" on success
// Reduces each command to its error text so that one loop can run them all. The table is built on
// the first call and shared by later ones.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"get",
       [](FakeVault& v, const std::string& n) {
         // The value read is dropped: a stored secret and an absent one both count as success
         // here.
         auto r = get_secret(v, n);
         return r.ok() ? "" : r.error();
       }},
      {"set",
       [](FakeVault& v, const std::string& n) {
         auto r = set_secret(v, n, "value");
         return r.ok() ? "" : r.error();
       }},
      {"set empty",
       [](FakeVault& v, const std::string& n) {
         auto r = set_secret(v, n, "");
         return r.ok() ? "" : r.error();
       }},
      {"delete",
       [](FakeVault& v, const std::string& n) {
         auto r = delete_secret(v, n);
         return r.ok() ? "" : r.error();
       }},
  };
  return table;
}

// The rejected names include near misses that differ in case, by a space at either end or by a
// suffix, so matching must be exact, with no trimming or case folding.
TEST(Secrets, OnlyTheFourNamesAreAcceptedAndOthersNeverReachTheStore) {
  for (const std::string name :
       {"GroqApiKey", "groqapikey", " groqApiKey", "groqApiKey ", "", "openaiApiKey", "tolvaSession.com.tolva.app"}) {
    for (const auto& [command, run] : commands()) {
      FakeVault vault;
      EXPECT_EQ(run(vault, name), "Unknown secret name '" + name + kRefusal) << command << " '" << name << "'";
      // An empty log means the name was checked before the store was even opened.
      EXPECT_TRUE(vault.calls.empty()) << command << " '" << name << "'";
    }
  }
  for (const std::string_view name : kAllowedNames) {
    FakeVault vault;
    // The vault is empty, so this also relies on reading an absent secret being a success.
    EXPECT_EQ(commands().at("get")(vault, std::string(name)), "") << name;
  }
}

TEST(Secrets, StoresReadsReplacesAndDeletesValuesAsReceived) {
  FakeVault vault;
  auto read = [&](const std::string& name) {
    auto value = get_secret(vault, name);
    EXPECT_TRUE(value.ok()) << value.error();
    // The marker text keeps a failed read from passing as an absent secret, which would be
    // nullopt.
    return value.ok() ? *value : std::optional<std::string>("<failed>");
  };
  EXPECT_EQ(read("groqApiKey"), std::nullopt);  // never stored: null, not an error

  ASSERT_TRUE(set_secret(vault, "anthropicApiKey", "  sk-ant one  ").ok());
  ASSERT_TRUE(set_secret(vault, "supadataApiKey", "   ").ok());
  EXPECT_EQ(read("anthropicApiKey"), "  sk-ant one  ");  // not trimmed
  EXPECT_EQ(read("supadataApiKey"), "   ");
  ASSERT_TRUE(set_secret(vault, "anthropicApiKey", "sk-ant two").ok());
  EXPECT_EQ(read("anthropicApiKey"), "sk-ant two");
  EXPECT_EQ(read("groqApiKey"), std::nullopt);  // names are separate entries

  // An empty value deletes, exactly like delete_secret.
  vault.calls.clear();
  ASSERT_TRUE(set_secret(vault, "anthropicApiKey", "").ok());
  // The exact sequence matters: no write of an empty value, and no read beforehand to see whether
  // the entry exists.
  EXPECT_EQ(vault.calls, (std::vector<std::string>{"open anthropicApiKey", "remove anthropicApiKey"}));
  EXPECT_EQ(read("anthropicApiKey"), std::nullopt);

  // Deleting what is not there succeeds, twice in a row.
  EXPECT_TRUE(delete_secret(vault, "anthropicApiKey").ok());
  EXPECT_TRUE(delete_secret(vault, "anthropicApiKey").ok());
  EXPECT_TRUE(set_secret(vault, "tolvaSession", "").ok());
  // Only the value of three spaces is left. Blank is not treated as empty, and deleting the other
  // names did not touch it.
  EXPECT_EQ(vault.entries, (std::map<std::string, std::string>{{"supadataApiKey", "   "}}));
}

// The limit is 1280 units. Counting bytes would wrongly refuse 1280 two-byte characters (2560
// bytes), and counting characters would wrongly accept 1279 letters plus one surrogate pair, which
// is 1280 characters but 1281 units.
TEST(Secrets, ValueLengthIsCountedInUtf16CodeUnits) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes, 1 unit
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes, 1 unit
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes, 2 units (surrogate pair)
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length(e_acute + euro + emoji), 4u);

  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string label;
    std::string value;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"1280 ASCII", std::string(1280, 'k'), true},
      {"1281 ASCII", std::string(1281, 'k'), false},
      {"1280 two-byte characters (2560 bytes)", repeat(e_acute, 1280), true},
      {"1281 three-byte characters", repeat(euro, 1281), false},
      {"640 surrogate pairs", repeat(emoji, 640), true},
      {"1279 ASCII and one surrogate pair", std::string(1279, 'k') + emoji, false},
  };
  for (const auto& c : cases) {
    FakeVault vault;
    // An earlier value shows both outcomes: an accepted value replaces it, a refused one must
    // leave it alone.
    vault.entries["tolvaSession"] = "previous";
    const auto result = set_secret(vault, "tolvaSession", c.value);
    EXPECT_EQ(result.ok(), c.stored) << c.label;
    if (c.stored) {
      EXPECT_EQ(vault.entries["tolvaSession"], c.value) << c.label;
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. The next check requires some reason after it without fixing the wording.
      EXPECT_EQ(result.error().rfind("Failed to store secret 'tolvaSession': ", 0), 0u) << result.error();
      EXPECT_GT(result.error().size(), std::string("Failed to store secret 'tolvaSession': ").size());
      EXPECT_EQ(vault.entries["tolvaSession"], "previous") << c.label;
    }
  }
}

// Each failure message names the step that failed, not the command: opening gives the same text
// for all four rows, and storing an empty value reports a failed delete because it takes that
// path.
TEST(Secrets, StoreFailuresCarryTheStoresReasonAfterTheColon) {
  struct Case {
    std::string failing;  // which step of the store fails
    std::string command;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"open", "get", "Could not open credential store for 'groqApiKey': bus gone"},
      {"open", "set", "Could not open credential store for 'groqApiKey': bus gone"},
      {"open", "set empty", "Could not open credential store for 'groqApiKey': bus gone"},
      {"open", "delete", "Could not open credential store for 'groqApiKey': bus gone"},
      {"read", "get", "Failed to read secret 'groqApiKey': bus gone"},
      {"write", "set", "Failed to store secret 'groqApiKey': bus gone"},
      {"remove", "set empty", "Failed to delete secret 'groqApiKey': bus gone"},
      {"remove", "delete", "Failed to delete secret 'groqApiKey': bus gone"},
  };
  for (const auto& c : cases) {
    FakeVault vault;
    // Present before each command, so the final check can show that a failed step left the stored
    // value as it was. The conditional that follows selects one of the four failure members and
    // assigns the reason to it, leaving the other steps working.
    vault.entries["groqApiKey"] = "gsk-kept";
    (c.failing == "open"    ? vault.open_failure
     : c.failing == "read"  ? vault.read_failure
     : c.failing == "write" ? vault.write_failure
                            : vault.remove_failure) = "bus gone";
    EXPECT_EQ(commands().at(c.command)(vault, "groqApiKey"), c.message) << c.failing << " / " << c.command;
    EXPECT_EQ(vault.entries["groqApiKey"], "gsk-kept") << c.failing << " / " << c.command;
  }
}

}  // namespace
}  // namespace tolva::secrets
