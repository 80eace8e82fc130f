#include "platform/secrets/secret_service_keychain.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace quorell {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "org.quorell.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// Errors are dropped unread: their text may quote the item, and callers only need to know
// whether the operation worked.
void dropError(GError*& error) { g_clear_error(&error); }

// The address GLib itself would use for the session bus, without its X11 autolaunch (which
// could start a bus of its own or wait on a display).
std::string sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

struct Probe {
  GCancellable* cancellable = nullptr;
  GDBusConnection* connection = nullptr;
  int timeoutMilliseconds = 0;
  bool finished = false;
  bool answered = false;
};

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  probe->answered = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  dropError(error);
  probe->finished = true;
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  probe->connection = g_dbus_connection_new_for_address_finish(result, &error);
  dropError(error);
  if (probe->connection == nullptr) {
    probe->finished = true;
    return;
  }
  // Reading the service's collections proves a Secret Service (not just any name owner) is
  // there; the bus starts an activatable one for this call.
  g_dbus_connection_call(probe->connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, probe->timeoutMilliseconds,
                         probe->cancellable, onReply, probe);
}

gboolean onTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Runs `context` until the probe finishes or `milliseconds` pass; true when it finished.
bool iterateUntilFinished(GMainContext* context, const Probe& probe, int milliseconds) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds));
  g_source_set_callback(timer, onTimeout, &expired, nullptr);
  g_source_attach(timer, context);
  while (!probe.finished && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return probe.finished;
}

}  // namespace

bool SecretServiceKeychain::serviceAnswers(int timeoutMilliseconds) {
  std::string address = sessionBusAddress();
  if (address.empty() || !g_dbus_is_supported_address(address.c_str(), nullptr)) return false;

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto* probe = new Probe;
  probe->cancellable = g_cancellable_new();
  probe->timeoutMilliseconds = timeoutMilliseconds;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, probe->cancellable, onConnected, probe);
  if (!iterateUntilFinished(context, *probe, timeoutMilliseconds)) {
    g_cancellable_cancel(probe->cancellable);
    iterateUntilFinished(context, *probe, 500);
  }
  bool answered = probe->answered;
  if (probe->finished) {
    if (probe->connection != nullptr) g_object_unref(probe->connection);
    g_object_unref(probe->cancellable);
    delete probe;
  }
  // An operation that ignored its cancellation still points at the probe; it is left to it
  // rather than freed under it.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answered;
}

std::optional<Bytes> SecretServiceKeychain::read(const std::string& service,
                                                 const std::string& account) {
  std::lock_guard guard(lock_);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  dropError(error);
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  Bytes data(reinterpret_cast<const uint8_t*>(bytes),
             reinterpret_cast<const uint8_t*>(bytes) + length);
  secret_value_unref(value);
  return data;
}

bool SecretServiceKeychain::write(const std::string& service, const std::string& account,
                                  ByteView data) {
  std::lock_guard guard(lock_);
  static const gchar kEmpty[1] = {0};
  const gchar* bytes = data.empty() ? kEmpty : reinterpret_cast<const gchar*>(data.data());
  SecretValue* value =
      secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream");
  std::string label = "Quorell: " + service + " / " + account;
  GError* error = nullptr;
  // Storing with the same attributes replaces the matching item in one step.
  gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
      service.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(value);
  dropError(error);
  return stored;
}

bool SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  GError* error = nullptr;
  // Clearing reports false without an error when there was nothing to clear.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  bool ok = error == nullptr;
  dropError(error);
  return ok;
}

}  // namespace quorell
