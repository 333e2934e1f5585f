#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "lib/account_server.h"
#include "lib/app.h"
#include "lib/app_pages.h"
#include "lib/asset_server.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using bridge::Json;

// A fresh folder of the test's own, with a blank in its name as users' folders have.
struct TempFolder {
  TempFolder() {
    std::random_device random;
    for (int tries = 0; root.empty() && tries < 100; ++tries) {
      const fs::path candidate = fs::temp_directory_path() / ("tolva account " + std::to_string(random()));
      if (fs::create_directory(candidate)) root = candidate;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AccountServerAddress, AcceptedAddressesAreStoredInOneForm) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"   ", ""},
           Case{"https://accounts.example.com", "https://accounts.example.com"},
           Case{"  https://Accounts.Example.COM/ ", "https://accounts.example.com"},
           Case{"HTTPS://accounts.example.com:8443", "https://accounts.example.com:8443"},
           Case{"https://[2001:db8::1]:443/", "https://[2001:db8::1]:443"},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           Case{"http://127.10.0.3/", "http://127.10.0.3"},
           Case{"http://localhost:3000", "http://localhost:3000"},
           Case{"http://LocalHost", "http://localhost"},
           Case{"http://[::1]:9000", "http://[::1]:9000"},
       }) {
    auto stored = normalize_account_server(c.typed);
    ASSERT_TRUE(stored) << c.typed << ": " << stored.error();
    EXPECT_EQ(*stored, c.stored) << c.typed;
  }
}

TEST(AccountServerAddress, RefusedAddressesSaySoInASentence) {
  const std::string plain_http =
      "Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any "
      "other server.";
  const std::string path = "The account server's address can't have a path: give only https:// and the server's name.";
  const std::string name = "The account server's name can only hold letters, digits, hyphens and dots.";
  const std::string port = "The account server's port must be a number from 1 to 65535.";
  struct Case {
    std::string typed;
    std::string sentence;
  };
  for (const Case& c : {
           Case{"accounts.example.com", "Enter the account server's whole address, starting with https://."},
           Case{"ftp://accounts.example.com", "The account server's address must start with https://."},
           Case{"javascript://alert(1)", "The account server's address must start with https://."},
           Case{"http://accounts.example.com", plain_http},
           Case{"http://192.168.1.10", plain_http},
           Case{"http://128.0.0.1", plain_http},
           Case{"http://localhost.example.com", plain_http},
           Case{"http://[::2]", plain_http},
           Case{"https://accounts.example.com/api", path},
           Case{"https://accounts.example.com//", path},
           Case{"https://accounts.example.com?x=1", "The account server's address can't have a query or a fragment."},
           Case{"https://accounts.example.com/#top", path},
           Case{"https://accounts.example.com#top", "The account server's address can't have a query or a fragment."},
           Case{"https://ann:secret@accounts.example.com",
                "The account server's address can't contain a user name or password."},
           Case{"https://", "The account server's address needs a server name after https://."},
           Case{"https://accounts example.com", name},
           Case{"https://evil.test;script-src", name},
           Case{"https://a..b", name},
           Case{"https://accounts.example.com:0", port},
           Case{"https://accounts.example.com:65536", port},
           Case{"https://accounts.example.com:", port},
           Case{"https://accounts.example.com:8o", port},
           Case{"https://[not-an-address]", "The account server's name is not a valid address."},
           Case{"https://[::1", "The account server's name is not a valid address."},
           Case{"https://" + std::string(3000, 'a'), "The account server's address is too long."},
       }) {
    auto stored = normalize_account_server(c.typed);
    ASSERT_FALSE(stored) << c.typed << " was accepted as " << stored.value();
    EXPECT_EQ(stored.error(), c.sentence) << c.typed;
  }
}

TEST(AccountServerAddress, TheEnvironmentWinsThenTheSavedAddressThenTheBuildDefault) {
  struct Case {
    std::optional<std::string> environment;
    std::string saved;
    std::string effective;
  };
  for (const Case& c : {Case{std::nullopt, "", "https://default.invalid"},
                        Case{std::nullopt, "https://saved.test", "https://saved.test"},
                        Case{"http://127.0.0.1:9/api", "https://saved.test", "http://127.0.0.1:9/api"},
                        Case{"http://127.0.0.1:9/api", "", "http://127.0.0.1:9/api"}})
    EXPECT_EQ(effective_account_server(c.environment, c.saved, "https://default.invalid"), c.effective)
        << c.environment.value_or("(none)") << " / " << c.saved;
}

struct AccountServerFile : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(temp.root.empty()); }
  TempFolder temp;
  fs::path folder() const { return temp.root / "config" / "com.tolva.app"; }
  fs::path file() const { return folder() / kAccountServerFile; }
};

TEST_F(AccountServerFile, ASaveCreatesTheMissingFolderAndReadsBack) {
  EXPECT_EQ(read_account_server_file(folder()), std::nullopt);
  ASSERT_TRUE(write_account_server_file(folder(), "https://accounts.example.com"));
  EXPECT_EQ(read_account_server_file(folder()), "https://accounts.example.com");
  EXPECT_EQ(read_text(file()), "{\"accountServer\":\"https://accounts.example.com\"}\n");
}

TEST_F(AccountServerFile, ANewSaveReplacesTheFileAndLeavesNothingElseBehind) {
  ASSERT_TRUE(write_account_server_file(folder(), "https://first.test"));
  ASSERT_TRUE(write_account_server_file(folder(), "https://second.test"));
  EXPECT_EQ(read_account_server_file(folder()), "https://second.test");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{kAccountServerFile});
  ASSERT_TRUE(write_account_server_file(folder(), ""));
  EXPECT_EQ(read_account_server_file(folder()), std::nullopt);
}

TEST_F(AccountServerFile, ACorruptOrUnusableFileCountsAsNoneAndTheNextSaveReplacesIt) {
  for (const std::string& text :
       {std::string("{\"accountServer\":\"https://ok.te"), std::string("[1,2]"), std::string("{\"accountServer\":42}"),
        std::string("{}"), std::string("\xff\xfe"), std::string("{\"accountServer\":\"http://far.example.com\"}"),
        std::string("{\"accountServer\":\"https://x.test/path\"}")}) {
    fs::create_directories(folder());
    write_text(file(), text);
    EXPECT_EQ(read_account_server_file(folder()), std::nullopt) << text;
    AccountServer server("https://default.invalid", std::nullopt, folder());
    EXPECT_EQ(server.effective(), "https://default.invalid") << text;
    auto saved = server.save("https://accounts.example.com", [] { return Result<void>(); });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_account_server_file(folder()), "https://accounts.example.com") << text;
  }
}

TEST_F(AccountServerFile, AFolderWhereTheFileShouldBeIsNoAddressAndASaveFailsWithASentence) {
  fs::create_directories(file());
  EXPECT_EQ(read_account_server_file(folder()), std::nullopt);
  auto written = write_account_server_file(folder(), "https://accounts.example.com");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("Couldn't replace ", 0), 0u) << written.error();
  EXPECT_EQ(written.error().back(), '.');
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{kAccountServerFile}) << "a temporary file was left";
}

TEST(AccountServer, WithoutAFolderNothingIsSavedAndTheDefaultStays) {
  AccountServer server("https://default.invalid", std::nullopt, {});
  auto saved = server.save("https://accounts.example.com", [] { return Result<void>(); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The app's configuration folder is unknown, so the account server can't be saved.");
  EXPECT_EQ(server.effective(), "https://default.invalid");
}

TEST_F(AccountServerFile, TheSwitchStepRunsOnlyWhenTheEffectiveAddressChangesAndCanStopTheSave) {
  int switches = 0;
  auto counting = [&switches] {
    ++switches;
    return Result<void>();
  };
  AccountServer server("https://default.invalid", std::nullopt, folder());
  ASSERT_TRUE(server.save("https://one.test/", counting));
  EXPECT_EQ(server.effective(), "https://one.test");
  ASSERT_TRUE(server.save("https://ONE.test", counting));  // the same address
  EXPECT_EQ(switches, 1);

  auto refused = server.save("https://two.test", [] { return Result<void>(fail("The keyring is locked.")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The keyring is locked.");
  EXPECT_EQ(server.effective(), "https://one.test");
  EXPECT_EQ(read_account_server_file(folder()), "https://one.test");

  auto bad = server.save("http://two.test", counting);
  ASSERT_FALSE(bad);
  EXPECT_EQ(switches, 1);

  // Under the environment's override the saved address changes nothing in force.
  AccountServer overridden("https://default.invalid", "http://127.0.0.1:9", folder());
  EXPECT_EQ(overridden.saved(), "https://one.test");
  ASSERT_TRUE(overridden.save("https://three.test", counting));
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(overridden.effective(), "http://127.0.0.1:9");
  EXPECT_EQ(AccountServer("https://default.invalid", std::nullopt, folder()).effective(), "https://three.test");
}

// A loopback port for the browser sign-in that never sees the browser come back.
struct IdleListener : platform::LoopbackListener {
  Result<void> bind() override { return {}; }
  Result<std::uint16_t> port() override { return std::uint16_t{8123}; }
  Result<void> make_non_blocking() override { return {}; }
  Result<std::unique_ptr<platform::LoopbackConnection>> try_accept() override {
    return std::unique_ptr<platform::LoopbackConnection>();
  }
  Result<void> fill_random(std::span<unsigned char> into) override {
    std::fill(into.begin(), into.end(), static_cast<unsigned char>(0xAB));
    return {};
  }
};

// The command, the pages' policy and configuration, and the browser sign-in together.
struct AccountServerCommand : ::testing::Test {
  TempFolder temp;
  testing::FakeShell shell;
  testing::FakeMainThread main_thread;
  testing::FakeHttpClient http;
  testing::FakeUrlOpener opener;
  testing::FakeClipboard clipboard;
  testing::FakeAutostart autostart;
  testing::FakeGrabber grabber;
  testing::FakeVault vault;
  struct NoShortcuts : platform::ShortcutRegistrar {
    Result<void> install(Handler) override { return {}; }
    Result<void> register_shortcut(const platform::Shortcut&) override { return {}; }
    Result<void> unregister_shortcut(const platform::Shortcut&) override { return {}; }
  } shortcuts;
  std::optional<std::string> environment;

  std::unique_ptr<App> app;
  AssetServer assets{std::span<const EmbeddedAsset>{}};
  std::unique_ptr<AppPages> pages;

  void start() {
    ASSERT_FALSE(temp.root.empty());
    shell.windows = {"main", "overlay"};
    app = std::make_unique<App>(
        PlatformServices{shell, main_thread, http, opener, clipboard, autostart, grabber, vault,
                         [] { return std::make_unique<IdleListener>(); }, shortcuts, nullptr},
        AccountServerSetup{"https://api.zenlark.invalid", environment, temp.root / "com.tolva.app"},
        [](std::chrono::milliseconds) {});
    ServiceAddresses addresses{"https://api.anthropic.com", "https://api.groq.com", "ignored", "https://s.test",
                               "https://j.test"};
    pages = std::make_unique<AppPages>(*app, assets, addresses, std::chrono::steady_clock::now());
  }

  Json call(const std::string& cmd, Json args) {
    std::optional<Json> reply;
    app->dispatcher().dispatch("main", Json{{"cmd", cmd}, {"args", args}}, [&](const Json& r) { reply = r; });
    while (!reply) {
      main_thread.run_pending();
      std::this_thread::yield();
    }
    return *reply;
  }

  long reloads() {
    return std::count_if(shell.operations.begin(), shell.operations.end(),
                         [](const std::string& op) { return op.rfind("reload ", 0) == 0; });
  }
};

TEST_F(AccountServerCommand, ANewAddressEndsTheOldSessionReloadsBothWindowsAndReachesPolicyConfigAndSignIn) {
  start();
  vault.entries["tolvaSession"] = R"({"token":"old-server-token","email":"a@b.test"})";
  vault.entries["anthropicApiKey"] = "sk-kept";
  EXPECT_NE(pages->content_security_policy().find("https://api.zenlark.invalid"), std::string::npos);

  EXPECT_EQ(call("set_account_server", {{"address", " https://Accounts.Example.com/ "}}),
            bridge::ok_reply("https://accounts.example.com"));
  EXPECT_FALSE(vault.entries.contains("tolvaSession")) << "the old server's session would reach the new one";
  EXPECT_EQ(vault.entries["anthropicApiKey"], "sk-kept");
  EXPECT_EQ(shell.operations, (std::vector<std::string>{"reload main", "reload overlay"}));

  const auto policy = pages->content_security_policy();
  EXPECT_TRUE(std::regex_search(policy, std::regex("connect-src 'self' ipc: https://api\\.anthropic\\.com "
                                                   "https://api\\.groq\\.com https://accounts\\.example\\.com[ ;]")))
      << policy;
  EXPECT_EQ(policy.find("zenlark.invalid"), std::string::npos) << policy;
  const auto config = pages->config_script("main");
  EXPECT_NE(config.find(R"("backendBaseUrl":"https://accounts.example.com")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("accountServerSaved":"https://accounts.example.com")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("accountServerDefault":"https://api.zenlark.invalid")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("accountServerOverridden":false)"), std::string::npos) << config;
  EXPECT_EQ(read_account_server_file(temp.root / "com.tolva.app"), "https://accounts.example.com");

  // The browser sign-in opens the new server's page (and ends there: no browser).
  opener.failure = "No browser.";
  EXPECT_EQ(call("start_google_login", Json::object()), bridge::err_reply("Couldn't open the browser: No browser."));
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].rfind("https://accounts.example.com/auth/google/start?redirect_uri=", 0), 0u)
      << opener.opened[0];

  // Saving it again changes nothing: no reload.
  shell.operations.clear();
  EXPECT_EQ(call("set_account_server", {{"address", "https://accounts.example.com"}}),
            bridge::ok_reply("https://accounts.example.com"));
  EXPECT_EQ(reloads(), 0);
}

TEST_F(AccountServerCommand, ARefusedAddressChangesNothing) {
  start();
  vault.entries["tolvaSession"] = R"({"token":"t","email":"a@b.test"})";
  EXPECT_EQ(call("set_account_server", {{"address", "http://accounts.example.com"}}),
            bridge::err_reply("Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); "
                              "use https:// for any other server."));
  EXPECT_TRUE(call("set_account_server", {{"address", 7}}).contains("err"));
  EXPECT_TRUE(vault.entries.contains("tolvaSession"));
  EXPECT_EQ(reloads(), 0);
  EXPECT_FALSE(fs::exists(temp.root / "com.tolva.app"));
}

TEST_F(AccountServerCommand, UnderTheEnvironmentsOverrideASaveKeepsTheSessionAndTheAddressInForce) {
  environment = "http://127.0.0.1:9/api";
  start();
  vault.entries["tolvaSession"] = R"({"token":"t","email":"a@b.test"})";
  EXPECT_EQ(call("set_account_server", {{"address", "https://accounts.example.com"}}),
            bridge::ok_reply("https://accounts.example.com"));
  EXPECT_TRUE(vault.entries.contains("tolvaSession"));
  const auto config = pages->config_script("main");
  EXPECT_NE(config.find(R"("backendBaseUrl":"http://127.0.0.1:9/api")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("accountServerSaved":"https://accounts.example.com")"), std::string::npos) << config;
  EXPECT_NE(config.find(R"("accountServerOverridden":true)"), std::string::npos) << config;
  EXPECT_TRUE(std::regex_search(pages->content_security_policy(), std::regex(" http://127\\.0\\.0\\.1:9[ ;]")));
}

}  // namespace
}  // namespace tolva
