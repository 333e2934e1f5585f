// Platform test: the credential commands over SecretServiceVault against a real
// gnome-keyring. Run it through with_secret_service.sh, which gives it a private D-Bus
// session with an unlocked keyring.
#include "platform/linux/secret_service_vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "secrets/secrets.h"

namespace tolva {
namespace {

using platform::SecretServiceVault;

const char* const kNames[] = {"anthropicApiKey", "groqApiKey", "supadataApiKey", "tolvaSession"};

template <typename T>
using GPtr = platform::GObjectPtr<T>;
using ErrorFree = platform::GErrorFree;
using HashUnref = platform::GHashTableUnref;
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string message_of(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "";
}

// Same schema as the vault's, built here from its documented parts.
const SecretSchema* test_schema() {
  static const SecretSchema schema = {platform::kSecretSchemaName,
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::unique_ptr<GHashTable, HashUnref> attributes_for(const char* account) {
  std::unique_ptr<GHashTable, HashUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>("com.tolva.app"));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account));
  return table;
}

// Items stored under the name, as any Secret Service client sees them (unlocked, with secrets).
struct Item {
  std::string label;
  std::string secret;
};
std::vector<Item> items_for(const char* account) {
  GError* raw = nullptr;
  GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  EXPECT_NE(service, nullptr) << message_of(raw);
  if (service == nullptr) return {};
  const auto attributes = attributes_for(account);
  std::unique_ptr<GList, ListFree> found(secret_service_search_sync(
      service.get(), nullptr, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
  error.reset(raw);
  EXPECT_EQ(raw, nullptr) << message_of(raw);
  std::vector<Item> items;
  for (GList* l = found.get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    char* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    gsize length = 0;
    const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : nullptr;
    items.push_back({label != nullptr ? label : "", bytes != nullptr ? std::string(bytes, length) : ""});
    g_free(label);
    if (value != nullptr) secret_value_unref(value);
  }
  return items;
}

class SecretServiceVaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A locked keyring answers lookups with nothing, silently: refuse to run against one.
    GError* raw = nullptr;
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    ASSERT_NE(service, nullptr) << "no Secret Service: " << message_of(raw);
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    ASSERT_NE(collection, nullptr) << "no default collection: " << message_of(raw);
    ASSERT_FALSE(secret_collection_get_locked(collection.get())) << "the default collection is locked";
  }

  void SetUp() override {
    for (const char* name : kNames) ASSERT_TRUE(secrets::delete_secret(vault_, name).ok());
  }
  void TearDown() override {
    for (const char* name : kNames) (void)secrets::delete_secret(vault_, name);
  }

  std::optional<std::string> get(const std::string& name) {
    auto value = secrets::get_secret(vault_, name);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? *value : std::optional<std::string>("<read failed>");
  }
  void set(const std::string& name, const std::string& value) {
    auto stored = secrets::set_secret(vault_, name, value);
    EXPECT_TRUE(stored.ok()) << stored.error();
  }

  SecretServiceVault vault_;
};

TEST_F(SecretServiceVaultTest, RoundTripReplaceAndTheItemOtherClientsSee) {
  EXPECT_EQ(get("groqApiKey"), std::nullopt);  // never stored
  set("anthropicApiKey", "sk-ant-first");
  EXPECT_EQ(get("anthropicApiKey"), "sk-ant-first");
  set("anthropicApiKey", "sk-ant-second");
  EXPECT_EQ(get("anthropicApiKey"), "sk-ant-second");

  // One item, replaced in place, with the service/account attributes and the label.
  const auto items = items_for("anthropicApiKey");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "anthropicApiKey.com.tolva.app");
  EXPECT_EQ(items[0].secret, "sk-ant-second");

  // The four names are separate entries.
  set("groqApiKey", "gsk");
  set("supadataApiKey", "sd");
  set("tolvaSession", R"({"token":"t","email":"e"})");
  EXPECT_EQ(get("anthropicApiKey"), "sk-ant-second");
  EXPECT_EQ(get("groqApiKey"), "gsk");
  EXPECT_EQ(get("supadataApiKey"), "sd");
  EXPECT_EQ(get("tolvaSession"), R"({"token":"t","email":"e"})");
}

TEST_F(SecretServiceVaultTest, EmptyValueDeletesAndDeletingTwiceSucceeds) {
  set("anthropicApiKey", "sk-ant");
  set("groqApiKey", "gsk");
  set("anthropicApiKey", "");
  EXPECT_EQ(get("anthropicApiKey"), std::nullopt);
  EXPECT_TRUE(items_for("anthropicApiKey").empty());
  EXPECT_EQ(get("groqApiKey"), "gsk");

  auto first = secrets::delete_secret(vault_, "groqApiKey");
  EXPECT_TRUE(first.ok()) << first.error();
  auto second = secrets::delete_secret(vault_, "groqApiKey");
  EXPECT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(get("groqApiKey"), std::nullopt);
}

TEST_F(SecretServiceVaultTest, ValuesAreKeptExactlyIncludingSpacesAndNonAscii) {
  using namespace std::string_literals;
  for (const std::string& value :
       {"   "s, " sk with  spaces\t"s, "clé ü 日本語 \xF0\x9F\x94\x91 \"quoted\" \\ back"s, "zero\0inside"s}) {
    set("supadataApiKey", value);
    EXPECT_EQ(get("supadataApiKey"), value);
  }
}

TEST_F(SecretServiceVaultTest, ValuesOverTheLimitAreRefusedAndTheOldValueKept) {
  const std::string at_limit(1280, 'k');
  set("tolvaSession", at_limit);
  EXPECT_EQ(get("tolvaSession"), at_limit);

  const auto refused = secrets::set_secret(vault_, "tolvaSession", std::string(1281, 'n'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Failed to store secret 'tolvaSession': ", 0), 0u) << refused.error();
  EXPECT_EQ(get("tolvaSession"), at_limit);

  std::string pairs;  // 640 four-byte characters: 1,280 units in 2,560 bytes
  for (int i = 0; i < 640; ++i) pairs += "\xF0\x9F\x94\x91";
  set("tolvaSession", pairs);
  EXPECT_EQ(get("tolvaSession"), pairs);
  EXPECT_FALSE(secrets::set_secret(vault_, "tolvaSession", pairs + "k").ok());
  EXPECT_EQ(get("tolvaSession"), pairs);
}

TEST_F(SecretServiceVaultTest, UnknownNamesAreRefusedWithTheList) {
  const auto read = secrets::get_secret(vault_, "GroqApiKey");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "Unknown secret name 'GroqApiKey' (allowed: anthropicApiKey, groqApiKey, supadataApiKey, tolvaSession)");
  EXPECT_FALSE(secrets::set_secret(vault_, "GroqApiKey", "gsk").ok());
  EXPECT_TRUE(items_for("GroqApiKey").empty());
}

TEST_F(SecretServiceVaultTest, AStoredValueThatIsNotTextCannotBeRead) {
  // Written by another client with our attributes, as raw bytes.
  GError* raw = nullptr;
  GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  ASSERT_NE(service, nullptr) << message_of(raw);
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new("\xFF\xFE\x00k", 4, "application/octet-stream"));
  const auto attributes = attributes_for("anthropicApiKey");
  const gboolean stored =
      secret_service_store_sync(service.get(), test_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                "anthropicApiKey.com.tolva.app", value.get(), nullptr, &raw);
  error.reset(raw);
  ASSERT_TRUE(stored) << message_of(raw);

  const auto read = secrets::get_secret(vault_, "anthropicApiKey");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("Failed to read secret 'anthropicApiKey': ", 0), 0u) << read.error();
  EXPECT_GT(read.error().size(), std::string("Failed to read secret 'anthropicApiKey': ").size());
}

// Locks the default collection for good: no prompt can be shown in this session (no
// display), so the keyring answers every unlock request as a dismissed prompt. Run
// apart from the suite above, which needs the collection unlocked.
class SecretServiceVaultLocked : public SecretServiceVaultTest {
 protected:
  static void SetUpTestSuite() {
    SecretServiceVaultTest::SetUpTestSuite();
    SecretServiceVault vault;
    ASSERT_TRUE(secrets::set_secret(vault, "anthropicApiKey", "sk-ant-saved").ok());
    ASSERT_TRUE(secrets::delete_secret(vault, "groqApiKey").ok());

    GError* raw = nullptr;
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    ASSERT_NE(service, nullptr) << message_of(raw);
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    ASSERT_NE(collection, nullptr) << message_of(raw);
    GList objects = {collection.get(), nullptr, nullptr};
    const gint locked = secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &raw);
    error.reset(raw);
    ASSERT_EQ(locked, 1) << message_of(raw);
  }
  // The suite owns the entries it set up; nothing can be changed while locked anyway.
  void SetUp() override {}
  void TearDown() override {}

  // The item exactly as stored, seen without unlocking anything: (path, locked).
  static std::vector<std::pair<std::string, bool>> stored_items(const char* account) {
    GError* raw = nullptr;
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    std::vector<std::pair<std::string, bool>> items;
    if (service == nullptr) return items;
    const auto attributes = attributes_for(account);
    std::unique_ptr<GList, ListFree> found(
        secret_service_search_sync(service.get(), nullptr, attributes.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    error.reset(raw);
    for (GList* l = found.get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      items.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), secret_item_get_locked(item));
    }
    return items;
  }
};

TEST_F(SecretServiceVaultLocked, ReadingIsAFailureNotAnAbsentEntry) {
  // Saved before the lock, and a name never stored: neither reads as "no entry".
  for (const char* name : {"anthropicApiKey", "groqApiKey"}) {
    const auto read = secrets::get_secret(vault_, name);
    ASSERT_FALSE(read.ok()) << name << " read as " << (read.value() ? "'" + *read.value() + "'" : "no entry");
    EXPECT_EQ(read.error(), std::string("Failed to read secret '") + name + "': the keyring is locked");
  }
}

TEST_F(SecretServiceVaultLocked, DeletingAndStoringFailAndTheSavedEntryStays) {
  const auto removed = secrets::delete_secret(vault_, "anthropicApiKey");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Failed to delete secret 'anthropicApiKey': the keyring is locked");
  // An empty value deletes, so it fails the same way.
  const auto emptied = secrets::set_secret(vault_, "anthropicApiKey", "");
  ASSERT_FALSE(emptied.ok());
  EXPECT_EQ(emptied.error(), "Failed to delete secret 'anthropicApiKey': the keyring is locked");

  const auto stored = secrets::set_secret(vault_, "anthropicApiKey", "sk-ant-new");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Failed to store secret 'anthropicApiKey': the keyring is locked");

  const auto items = stored_items("anthropicApiKey");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].second) << items[0].first << " is no longer locked";
}

// The keyring's own unlock prompt (gcr-prompter on a private X display), answered as a
// user does: dismissed first, then with the password.
class SecretServiceVaultPrompt : public SecretServiceVaultLocked {
 protected:
  // Waits for the prompt window, gives it the keyboard and types `keys` into it.
  static bool answer_prompt(const std::string& keys) {
    const std::string command =
        "w=$(timeout 20 xdotool search --sync --name Unlock | head -n 1) && [ -n \"$w\" ] && "
        "xdotool windowfocus --sync \"$w\" && " +
        keys;
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(SecretServiceVaultPrompt, ADismissedPromptFailsTheReadAndAnAnsweredOneReadsTheValue) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display for the prompt";

  auto dismissed = std::async(std::launch::async, [this] { return secrets::get_secret(vault_, "anthropicApiKey"); });
  ASSERT_TRUE(answer_prompt("xdotool key Escape"));
  const auto after_dismiss = dismissed.get();
  ASSERT_FALSE(after_dismiss.ok());
  EXPECT_EQ(after_dismiss.error(), "Failed to read secret 'anthropicApiKey': the keyring is locked");

  auto answered = std::async(std::launch::async, [this] { return secrets::get_secret(vault_, "anthropicApiKey"); });
  ASSERT_TRUE(answer_prompt("xdotool type --delay 20 tolva-test-password && xdotool key Return"));
  const auto after_unlock = answered.get();
  ASSERT_TRUE(after_unlock.ok()) << after_unlock.error();
  EXPECT_EQ(after_unlock.value(), "sk-ant-saved");
  // Unlocked now: a name never stored is simply absent.
  EXPECT_EQ(get("groqApiKey"), std::nullopt);
}

// Runs in a fresh process (GLib keeps its bus connection for the life of a process).
TEST(SecretServiceVaultUnreachable, EveryCommandSaysTheStoreCouldNotBeOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolva-no-bus", 1);
        SecretServiceVault vault;
        const std::string prefix = "Could not open credential store for 'groqApiKey': ";
        const auto opened_fails = [&prefix](const std::string& message) {
          return message.rfind(prefix, 0) == 0 && message.size() > prefix.size();
        };
        const auto read = secrets::get_secret(vault, "groqApiKey");
        const auto stored = secrets::set_secret(vault, "groqApiKey", "gsk");
        const auto removed = secrets::delete_secret(vault, "groqApiKey");
        const bool all = !read.ok() && opened_fails(read.error()) && !stored.ok() && opened_fails(stored.error()) &&
                         !removed.ok() && opened_fails(removed.error());
        if (!read.ok()) std::fprintf(stderr, "read: %s\n", read.error().c_str());
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "read: Could not open credential store for 'groqApiKey': ");
}

}  // namespace
}  // namespace tolva
