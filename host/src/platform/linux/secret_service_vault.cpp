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

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(ServicePtr service, std::string name) : service_(std::move(service)), name_(std::move(name)) {}

  Result<std::optional<std::string>> read() override {
    ErrorSlot error;
    const auto attrs = attributes();
    ValuePtr value(secret_service_lookup_sync(service_.get(), schema(), attrs.get(), nullptr, error.out()));
    if (auto e = error.take()) return fail(reason(e));
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The text form would stop at a zero byte and, for this store, skips the UTF-8 check.
    if (bytes == nullptr || !is_utf8(std::string_view(bytes, length))) {
      return fail("the stored value is not valid UTF-8 text");
    }
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<void> write(const std::string& value) override {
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
    ErrorSlot error;
    const auto attrs = attributes();
    const gboolean removed = secret_service_clear_sync(service_.get(), schema(), attrs.get(), nullptr, error.out());
    if (auto e = error.take()) return fail(reason(e));
    return removed != FALSE;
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
