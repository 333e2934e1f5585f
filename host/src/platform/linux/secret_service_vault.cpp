#include "platform/linux/secret_service_vault.h"

#include <libsecret/secret.h>

#include <string_view>
#include <utility>

#include "platform/linux/glib_ptr.h"

namespace tolva::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {kSecretSchemaName,
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = GObjectPtr<SecretService>;
using AttributesPtr = GHashTablePtr;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ErrorPtr = GErrorPtr;

// Takes ownership of a GError written through an out-parameter.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  GError** out() { return &raw_; }
  ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
  ~ErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

std::string reason(const ErrorPtr& error) {
  if (error == nullptr || error->message == nullptr || *error->message == '\0') return "unknown error";
  return error->message;
}

// UTF-8 check that allows zero bytes (g_utf8_validate stops at them).
bool is_utf8(std::string_view bytes) {
  for (;;) {
    const auto zero = bytes.find('\0');
    const auto piece = bytes.substr(0, zero);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    if (zero == std::string_view::npos) return true;
    bytes.remove_prefix(zero + 1);
  }
}

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// SecretItem objects (or nullptr for an empty list).
using ItemList = std::unique_ptr<GList, ItemListFree>;

constexpr const char* kLocked = "the keyring is locked";

// Every item under the attributes, in any collection, locked or not, without secrets.
Result<ItemList> search(SecretService* service, GHashTable* attrs) {
  ErrorSlot error;
  ItemList items(secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, error.out()));
  if (auto e = error.take()) return fail(reason(e));
  return items;
}

bool any_locked(GList* items) {
  for (GList* l = items; l != nullptr; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return true;
  }
  return false;
}

// Where new entries go. Null when the store has no default collection yet.
Result<GObjectPtr<SecretCollection>> default_collection(SecretService* service) {
  ErrorSlot error;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (auto e = error.take()) return fail(reason(e));
  return collection;
}

Result<bool> default_collection_locked(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return Error{collection.error()};
  return *collection != nullptr && secret_collection_get_locked(collection->get());
}

// Asks the store to unlock these objects (it may prompt the user). A dismissed prompt
// unlocks nothing and is not an error: callers look at the state afterwards.
Result<void> request_unlock(SecretService* service, GList* objects) {
  ErrorSlot error;
  secret_service_unlock_sync(service, objects, nullptr, nullptr, error.out());
  if (auto e = error.take()) return fail(reason(e));
  return {};
}

// New entries go into the default collection: it must be unlocked first.
Result<void> unlock_default_collection(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return Error{collection.error()};
  if (*collection == nullptr || !secret_collection_get_locked(collection->get())) return {};
  GList objects = {collection->get(), nullptr, nullptr};
  if (auto unlocked = request_unlock(service, &objects); !unlocked) return unlocked;
  auto still_locked = default_collection_locked(service);
  if (!still_locked) return Error{still_locked.error()};
  if (*still_locked) return fail(kLocked);
  return {};
}

// The items under the attributes once they can be used. A locked keyring is not an
// empty one: lookups would answer it with nothing, and the user's saved entries would
// look absent. So locked items, or a locked default collection (some stores hide the
// items of a locked collection), are unlocked first, which may prompt the user; when
// that leaves them locked (a dismissed prompt, or no prompt possible), this fails.
Result<ItemList> unlocked_items(SecretService* service, GHashTable* attrs) {
  auto found = search(service, attrs);
  if (!found) return found;
  auto collection = default_collection(service);
  if (!collection) return Error{collection.error()};
  const bool collection_locked = *collection != nullptr && secret_collection_get_locked(collection->get());
  const bool items_locked = any_locked(found->get());
  if (!items_locked && (!collection_locked || *found != nullptr)) return found;

  GList* targets = nullptr;  // borrowed objects
  for (GList* l = found->get(); l != nullptr; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) targets = g_list_prepend(targets, l->data);
  }
  if (collection_locked) targets = g_list_prepend(targets, collection->get());
  auto unlocked = request_unlock(service, targets);
  g_list_free(targets);
  if (!unlocked) return Error{unlocked.error()};

  // Asked again: the objects above keep the state they were loaded with.
  found = search(service, attrs);
  if (!found) return found;
  if (any_locked(found->get())) return fail(kLocked);
  if (*found == nullptr) {
    auto still_locked = default_collection_locked(service);
    if (!still_locked) return Error{still_locked.error()};
    if (*still_locked) return fail(kLocked);
  }
  return found;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(ServicePtr service, std::string name) : service_(std::move(service)), name_(std::move(name)) {}

  Result<std::optional<std::string>> read() override {
    const auto attrs = attributes();
    auto items = unlocked_items(service_.get(), attrs.get());
    if (!items) return Error{items.error()};
    if (*items == nullptr) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>((*items)->data);
    ErrorSlot error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) return fail(reason(error.take()));
    const ValuePtr value(secret_item_get_secret(item));
    if (value == nullptr) return fail("the keyring gave no value for the entry");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The text form would stop at a zero byte and, for this store, skips the UTF-8 check.
    if (bytes == nullptr || !is_utf8(std::string_view(bytes, length))) {
      return fail("the stored value is not valid UTF-8 text");
    }
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<void> write(const std::string& value) override {
    if (auto ready = unlock_default_collection(service_.get()); !ready) return ready;
    ErrorSlot error;
    const auto attrs = attributes();
    const std::string label = name_ + "." + kSecretServiceName;
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const gboolean stored = secret_service_store_sync(service_.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), secret.get(), nullptr, error.out());
    auto e = error.take();
    if (!stored || e != nullptr) return fail(reason(e));
    return {};
  }

  Result<bool> remove() override {
    const auto attrs = attributes();
    auto items = unlocked_items(service_.get(), attrs.get());
    if (!items) return Error{items.error()};
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      ErrorSlot error;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, error.out())) {
        return fail(reason(error.take()));
      }
    }
    return *items != nullptr;
  }

 private:
  AttributesPtr attributes() const {
    // Keys and values are static or owned by this entry and outlive the table.
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kSecretServiceName));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(name_.c_str()));
    return table;
  }

  ServicePtr service_;
  std::string name_;
};

}  // namespace

Result<std::unique_ptr<CredentialEntry>> SecretServiceVault::open(const std::string& name) {
  ErrorSlot error;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  if (auto e = error.take()) return fail(reason(e));
  if (service == nullptr) return fail("the Secret Service is not available");
  return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(std::move(service), name));
}

std::unique_ptr<CredentialVault> make_secret_service_vault() {
  return std::make_unique<SecretServiceVault>();
}

}  // namespace tolva::platform
