// Spoken through GDBus and GSettings: a few one-off calls, made when the answer is needed, with
// no signal to follow and so no main loop of GLib's to run.
#include "platform/shell/gnome_shell_extensions.hpp"

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "platform/shell/gnome_shell_workspace.hpp"

namespace quorell {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr int kCallTimeoutMs = 1000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Connection connect(const std::optional<std::string>& busAddress) {
  GError* error = nullptr;
  gchar* address = busAddress
                       ? g_strdup(busAddress->c_str())
                       : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return Connection(connection);
}

Variant call(GDBusConnection* connection, const char* interface, const char* method,
             GVariant* arguments, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kShellName, kShellPath, interface, method, arguments, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

// A string array setting with `uuid` added (`add`) or taken out.
void changeList(GSettings* settings, const char* key, const char* uuid, bool add) {
  gchar** values = g_settings_get_strv(settings, key);
  std::vector<const gchar*> out;
  bool present = false;
  for (gchar** value = values; *value; ++value) {
    if (g_strcmp0(*value, uuid) == 0) {
      present = true;
      if (!add) continue;
    }
    out.push_back(*value);
  }
  if (add && !present) out.push_back(uuid);
  if (add != present) {
    out.push_back(nullptr);
    g_settings_set_strv(settings, key, out.data());
  }
  g_strfreev(values);
}

}  // namespace

GnomeShellExtensionReport GnomeShellExtensions::read(std::optional<std::string> busAddress) {
  GnomeShellExtensionReport report;
  Connection connection = connect(busAddress);
  if (!connection) return report;
  Variant info = call(connection.get(), kExtensionsInterface, "GetExtensionInfo",
                      g_variant_new("(s)", GnomeShellWorkspace::kExtensionUUID), "(a{sv})");
  if (!info) return report;
  report.shellAnswered = true;
  Variant fields(g_variant_get_child_value(info.get(), 0));
  double state = 0;
  if (g_variant_lookup(fields.get(), "state", "d", &state)) {
    report.state = static_cast<int>(state);
  }
  const gchar* error = nullptr;
  if (g_variant_lookup(fields.get(), "error", "&s", &error) && error) report.error = error;
  Variant version = call(connection.get(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kShellName, "ShellVersion"), "(v)");
  if (version) {
    Variant boxed(g_variant_get_child_value(version.get(), 0));
    Variant value(g_variant_get_variant(boxed.get()));
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
      report.shellVersion = g_variant_get_string(value.get(), nullptr);
    }
  }
  return report;
}

std::optional<GnomeExtensionStatus> GnomeShellExtensions::whileHidden(
    const DesktopSession& session, bool seesWindows) {
  if (seesWindows || session.kind != SessionKind::wayland ||
      session.family != DesktopFamily::gnome) {
    return std::nullopt;
  }
  return status(false);
}

GnomeExtensionStatus GnomeShellExtensions::status(bool answers,
                                                  std::optional<std::string> busAddress) {
  if (answers) return gnomeExtensionStatus(true, {}, true);
  return gnomeExtensionStatus(false, read(std::move(busAddress)),
                              GnomeShellWorkspace::isInstalled());
}

bool GnomeShellExtensions::enable(std::optional<std::string> busAddress) {
  Connection connection = connect(busAddress);
  if (!connection) return false;
  Variant reply = call(connection.get(), kExtensionsInterface, "EnableExtension",
                       g_variant_new("(s)", GnomeShellWorkspace::kExtensionUUID), "(b)");
  if (!reply) return false;
  gboolean enabled = FALSE;
  g_variant_get(reply.get(), "(b)", &enabled);
  return enabled;
}

bool GnomeShellExtensions::enableAtNextLogin() {
  // The Shell's settings are written through dconf, on the session bus: without one the write
  // would be lost in silence.
  if (!connect(std::nullopt)) return false;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE);
  if (!schema) return false;
  const bool complete = g_settings_schema_has_key(schema, "enabled-extensions") &&
                        g_settings_schema_has_key(schema, "disabled-extensions");
  g_settings_schema_unref(schema);
  if (!complete) return false;
  std::unique_ptr<GSettings, ObjectUnref> settings(g_settings_new("org.gnome.shell"));
  changeList(settings.get(), "enabled-extensions", GnomeShellWorkspace::kExtensionUUID, true);
  changeList(settings.get(), "disabled-extensions", GnomeShellWorkspace::kExtensionUUID, false);
  g_settings_sync();
  return true;
}

}  // namespace quorell
