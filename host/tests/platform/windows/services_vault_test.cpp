// Windows platform test (under Wine): the Credential Manager vault against the real
// CredReadW/CredWriteW/CredDeleteW of the test's own prefix. The raw API is used beside
// it to see exactly what is stored and to plant what the vault never writes.
#include "platform/windows/credential_manager_vault.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "secrets/secrets.h"

namespace tolva::platform {
namespace {

// U+1F44B, two UTF-16 code units.
const std::string kWave = "\xF0\x9F\x91\x8B";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct RawCredential {
  DWORD type = 0;
  DWORD persist = 0;
  std::wstring target;
  std::wstring user;
  std::vector<unsigned char> blob;
};

std::optional<RawCredential> raw_read(const std::string& target) {
  CREDENTIALW* credential = nullptr;
  if (!CredReadW(to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  RawCredential out;
  out.type = credential->Type;
  out.persist = credential->Persist;
  out.target = credential->TargetName != nullptr ? credential->TargetName : L"";
  out.user = credential->UserName != nullptr ? credential->UserName : L"";
  out.blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
  CredFree(credential);
  return out;
}

bool raw_write(const std::string& target, std::vector<unsigned char> blob) {
  std::wstring wide_target = to_wide(target);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = wide_target.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != FALSE;
}

class Vault : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"anthropicApiKey", "groqApiKey", "vaultTestOther"}) {
      CredDeleteW(to_wide(credential_target_name(name)).c_str(), CRED_TYPE_GENERIC, 0);
    }
  }
  void TearDown() override { SetUp(); }

  std::unique_ptr<CredentialEntry> open(const std::string& name) {
    auto entry = vault_->open(name);
    EXPECT_TRUE(entry.ok()) << entry.error();
    return entry.ok() ? std::move(*entry) : nullptr;
  }

  std::unique_ptr<CredentialVault> vault_ = make_credential_manager_vault();
};

TEST_F(Vault, EachValueIsStoredAsOneGenericCredentialAndReadBackExactly) {
  struct Case {
    const char* what;
    std::string value;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"plain key", "sk-ant-0123456789", 17},
      {"spaces, kept as they are", "   ", 3},
      {"accents, a symbol and a pair of surrogates", "h\xC3\xA9llo \xE2\x9C\x93 " + kWave, 10},
      {"JSON text", R"({"token":"t","email":"a@b.c"})", 29},
      {"exactly the limit in single units", std::string(1280, 'k'), 1280},
      {"exactly the limit in surrogate pairs", repeat(kWave, 640), 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entry = open("anthropicApiKey");
    ASSERT_NE(entry, nullptr);
    auto written = entry->write(c.value);
    ASSERT_TRUE(written.ok()) << written.error();
    entry.reset();  // nothing is kept between calls: a fresh entry reads it back

    auto read = open("anthropicApiKey")->read();
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, c.value);

    auto raw = raw_read("anthropicApiKey.com.tolva.app");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(raw->target, L"anthropicApiKey.com.tolva.app");
    EXPECT_EQ(raw->user, L"anthropicApiKey");
    // UTF-16LE code units, no terminating zero.
    const std::wstring units = to_wide(c.value);
    ASSERT_EQ(raw->blob.size(), c.units * 2);
    ASSERT_EQ(units.size(), c.units);
    for (std::size_t i = 0; i < units.size(); ++i) {
      ASSERT_EQ(raw->blob[2 * i], units[i] & 0xFF) << i;
      ASSERT_EQ(raw->blob[2 * i + 1], (units[i] >> 8) & 0xFF) << i;
    }
  }
}

TEST_F(Vault, OneUnitOverTheLimitIsRefusedAndThePreviousValueStays) {
  ASSERT_TRUE(open("groqApiKey")->write("gsk-previous").ok());
  for (const std::string& value : {std::string(1281, 'k'), repeat(kWave, 640) + "k", "k" + repeat(kWave, 640)}) {
    auto written = open("groqApiKey")->write(value);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "the value is 1281 UTF-16 code units long, more than the 1280 a credential can hold");
    auto read = open("groqApiKey")->read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->value_or("<none>"), "gsk-previous");
  }
}

TEST_F(Vault, NoEntryIsNotAFailureAndRemoveSaysWhetherOneWasThere) {
  auto entry = open("groqApiKey");
  auto read = entry->read();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_FALSE(read->has_value());
  auto removed = entry->remove();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(*removed);

  ASSERT_TRUE(entry->write("gsk-1").ok());
  ASSERT_TRUE(open("vaultTestOther")->write("other").ok());
  removed = entry->remove();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(raw_read("groqApiKey.com.tolva.app").has_value());
  removed = entry->remove();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(*removed);
  // Another name's credential is untouched.
  EXPECT_EQ(open("vaultTestOther")->read()->value_or("<none>"), "other");
}

TEST_F(Vault, AStoredBlobThatIsNotUtf16TextFailsToReadRatherThanLookingEmpty) {
  struct Case {
    const char* what;
    std::vector<unsigned char> blob;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"odd number of bytes", {'a', 0, 'b'}, "the stored value is not whole UTF-16 code units"},
      {"high surrogate alone at the end", {'a', 0, 0x3D, 0xD8}, "the stored value is not valid UTF-16 text"},
      {"low surrogate first", {0x4B, 0xDC, 0x3D, 0xD8}, "the stored value is not valid UTF-16 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(raw_write("anthropicApiKey.com.tolva.app", c.blob));
    auto read = open("anthropicApiKey")->read();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.reason);
  }
}

TEST_F(Vault, BytesThatAreNotUtf8AreRefusedInsteadOfStoredAltered) {
  ASSERT_TRUE(open("anthropicApiKey")->write("sk-kept").ok());
  auto written = open("anthropicApiKey")->write("sk-\xC3(broken");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "the value is not valid UTF-8 text");
  EXPECT_EQ(open("anthropicApiKey")->read()->value_or("<none>"), "sk-kept");
}

// The secrets module's commands on the real store: its edge cases hold end to end.
TEST_F(Vault, TheSecretsCommandsKeepTheirRulesOnTheCredentialManager) {
  auto& vault = *vault_;
  auto none = secrets::get_secret(vault, "groqApiKey");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(secrets::set_secret(vault, "anthropicApiKey", "  sk  ").ok());
  EXPECT_EQ(secrets::get_secret(vault, "anthropicApiKey")->value_or("<none>"), "  sk  ");
  ASSERT_TRUE(secrets::set_secret(vault, "anthropicApiKey", "").ok());
  EXPECT_FALSE(raw_read("anthropicApiKey.com.tolva.app").has_value());
  EXPECT_TRUE(secrets::delete_secret(vault, "anthropicApiKey").ok());
  EXPECT_TRUE(secrets::delete_secret(vault, "anthropicApiKey").ok());

  ASSERT_TRUE(secrets::set_secret(vault, "anthropicApiKey", std::string(1280, 'x')).ok());
  auto over = secrets::set_secret(vault, "anthropicApiKey", std::string(1281, 'y'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().rfind("Failed to store secret 'anthropicApiKey': ", 0), 0u) << over.error();
  EXPECT_EQ(secrets::get_secret(vault, "anthropicApiKey")->value_or("<none>"), std::string(1280, 'x'));

  auto corrupt_blob = raw_write("groqApiKey.com.tolva.app", {'a'});
  ASSERT_TRUE(corrupt_blob);
  auto corrupt = secrets::get_secret(vault, "groqApiKey");
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(), "Failed to read secret 'groqApiKey': the stored value is not whole UTF-16 code units");
}

}  // namespace
}  // namespace tolva::platform
