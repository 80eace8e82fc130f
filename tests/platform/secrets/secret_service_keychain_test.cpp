#include "platform/secrets/secret_service_keychain.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/doubles/manual_main_queue.hpp"
#include "platform/secrets/file_keychain.hpp"
#include "platform/secrets/system_keychain.hpp"
#include "security/paired_peer.hpp"
#include "support/keychain_contract.hpp"
#include "support/temp_directory.hpp"

// GLib and GIO are not built for ThreadSanitizer, so it cannot see their own locks and
// atomics and reports races inside them (between the caller and GIO's worker threads).
#if defined(__SANITIZE_THREAD__)
#define QUORELL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORELL_THREAD_SANITIZER 1
#endif
#endif
#if defined(QUORELL_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {
  // System libraries built without TSan (GLib, libsecret, libdbus under Avahi) report their
  // own internal locking; our code is checked everywhere else.
  return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libsecret-1.so\n"
         "race:libdbus-1.so\ndeadlock:libdbus-1.so\nrace:libavahi-client.so\nrace:libavahi-common.so\n";
}
#endif

namespace quorell {
namespace {

MigratingKeychain::Merged pairedItemsOfTests() {
  return MigratingKeychain::Merged{
      "Quorell", {"macDevices", "macDevicesForgotten"},
      [](const StoredItems& preferred, const StoredItems& other) {
        return mergeStoredItems("macDevices", preferred, other);
      }};
}

// The system keychain as a real run makes it; its later probes wait on a queue never run here.
struct SystemKeychainOfTest {
  ManualClock clock;
  ManualMainQueue queue{clock};
  std::unique_ptr<Keychain> keychain = makeSystemKeychain(queue, pairedItemsOfTests());
  MigratingKeychain& migrating() { return dynamic_cast<MigratingKeychain&>(*keychain); }
};

// These need a real Secret Service on the session bus; tests/integration/secret_service.sh
// starts one on a private bus and sets QUORELL_SECRET_SERVICE_TEST=1.
class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("QUORELL_SECRET_SERVICE_TEST");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
      GTEST_SKIP() << "needs a Secret Service: run tests/integration/secret_service.sh";
    }
  }
  // Items of one test never meet another's, even in a keyring that outlives the test.
  static std::string service() {
    return std::string("QuorellTest.") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

TEST_F(SecretServiceKeychainTest, WritesReadsReplacesAndRemoves) {
  SecretServiceKeychain keychain;
  expectWriteReadReplaceRemove(keychain, service());
}

TEST_F(SecretServiceKeychainTest, KeepsServicesAndAccountsApart) {
  SecretServiceKeychain keychain;
  expectItemsKeptApart(keychain, service());
}

TEST_F(SecretServiceKeychainTest, BinaryDataWithZeroBytesRoundTrips) {
  SecretServiceKeychain keychain;
  expectBinaryDataRoundTrips(keychain, service());
}

TEST_F(SecretServiceKeychainTest, ItemsAreSeenByAnotherInstance) {
  SecretServiceKeychain writer;
  ASSERT_TRUE(writer.write(service(), "macDevices", Bytes{0, 'k', 0}));
  SecretServiceKeychain reader;
  EXPECT_EQ(reader.read(service(), "macDevices"), (Bytes{0, 'k', 0}));
  EXPECT_TRUE(reader.remove(service(), "macDevices"));
  EXPECT_EQ(writer.read(service(), "macDevices"), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, ServiceAnswersOnTheSessionBus) {
  EXPECT_TRUE(SecretServiceKeychain::serviceAnswers(5000));
}

TEST_F(SecretServiceKeychainTest, BusIsFoundInTheRuntimeDirectoryWithoutAnAddress) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(TempDirectory::mode(std::string(runtime) + "/bus") >= 0, true)
      << "the test script puts the bus socket at $XDG_RUNTIME_DIR/bus";
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EXPECT_TRUE(SecretServiceKeychain::serviceAnswers(5000));
}

TEST_F(SecretServiceKeychainTest, SystemKeychainIsTheServiceWhenItAnswers) {
  TempDirectory temp;
  ScopedEnv data("XDG_DATA_HOME", temp.path().string());
  SystemKeychainOfTest system;
  Keychain& keychain = *system.keychain;
  ASSERT_EQ(system.migrating().storeInUse(), KeyStore::secretService);
  ASSERT_TRUE(keychain.write(service(), "macDevices", toBytes("[]")));
  EXPECT_EQ(SecretServiceKeychain().read(service(), "macDevices"), toBytes("[]"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "quorell" / "keychain.json"))
      << "nothing went to the file store";
  EXPECT_EQ(StoreMarker(temp.path() / "quorell").read(), KeyStore::secretService);
  keychain.remove(service(), "macDevices");
}

// The probe and the fallback need no service; they run everywhere (and, under the test script,
// beside a live service that they must not reach through a cached connection).
class SecretServiceKeychainProbe : public ::testing::Test {
 protected:
  // The fallback file store of these tests lives in the scratch directory.
  void expectFileStore() {
    SystemKeychainOfTest system;
    EXPECT_EQ(system.migrating().storeInUse(), KeyStore::file);
    ASSERT_TRUE(system.keychain->write("Quorell", "macDevices", toBytes("[]")));
    const auto path = temp_.path() / "quorell" / "keychain.json";
    EXPECT_EQ(FileKeychain(temp_.path() / "quorell").read("Quorell", "macDevices"), toBytes("[]"));
    EXPECT_EQ(TempDirectory::mode(path), 0600);
  }

  TempDirectory temp_;
  ScopedEnv data_{"XDG_DATA_HOME", temp_.path().string()};
};

TEST_F(SecretServiceKeychainProbe, NoBusAtAllMeansTheFileStore) {
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp_.path().string());
  EXPECT_FALSE(SecretServiceKeychain::serviceAnswers(2000));
  expectFileStore();
}

TEST_F(SecretServiceKeychainProbe, UnusableAddressesMeanTheFileStore) {
  const std::vector<std::string> addresses = {
      "unix:path=" + (temp_.path() / "no-such-socket").string(),
      "tcp:host=127.0.0.1,port=1",
      "not an address",
  };
  for (const auto& value : addresses) {
    SCOPED_TRACE(value);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", value);
    EXPECT_FALSE(SecretServiceKeychain::serviceAnswers(2000));
    expectFileStore();
  }
}

TEST_F(SecretServiceKeychainProbe, BusThatNeverAnswersMeansTheFileStore) {
  // A socket that accepts connections into its backlog but never speaks: the probe's
  // handshake would wait forever without its own deadline.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (temp_.path() / "silent").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  EXPECT_FALSE(SecretServiceKeychain::serviceAnswers(200));
  expectFileStore();
  ::close(listener);
}

}  // namespace
}  // namespace quorell
