// The credential store on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
//
// libsecret's synchronous calls wait as long as the service takes, and an unlock prompt waits for a
// person. So each call here is libsecret's asynchronous call, completed on a private GMainContext
// that the calling thread iterates itself, with a GCancellable that is cancelled at the deadline.
// That is the way libsecret's own *_sync functions work, plus the deadline.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <optional>
#include <string>

#include "secrets/credential_store.h"
#include "base/utf8.h"

namespace lark {
namespace {

using Clock = std::chrono::steady_clock;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GHashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Items match on the two attributes alone, so that items written by other tools (secret-tool)
// for the same pair are found too.
const SecretSchema kSchema = {
    .name = "com.larkwell.studio.Credential",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

// After cancelling at the deadline, how long to wait for the call to end with G_IO_ERROR_CANCELLED.
constexpr std::chrono::milliseconds kCancelGrace{2000};

// The completion of one asynchronous call.
struct Completion {
  GAsyncResult* result = nullptr;
  ~Completion() {
    if (result) g_object_unref(result);
  }
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer data) {
  g_cancellable_cancel(static_cast<GCancellable*>(data));
  return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

CredentialError timed_out(std::chrono::milliseconds timeout) {
  return {CredentialFailure::NoStorageAccess,
          "the Secret Service did not answer within " + std::to_string(timeout.count()) + " ms"};
}

// Maps a GLib, D-Bus or libsecret failure onto the categories callers tell apart.
CredentialError classify(const GError* e) {
  std::string text = e->message ? e->message : "unknown error";
  bool no_access = false;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:   // no Secret Service on the bus
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:    // the default collection was never created
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        no_access = true;
        break;
      default:
        break;
    }
  } else if (e->domain == SECRET_ERROR) {
    // A locked collection whose unlock prompt was dismissed, or no default collection at all.
    no_access = e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  } else if (e->domain == G_IO_ERROR) {
    no_access = e->code == G_IO_ERROR_CANCELLED || e->code == G_IO_ERROR_CLOSED ||
                e->code == G_IO_ERROR_TIMED_OUT || e->code == G_IO_ERROR_CONNECTION_REFUSED ||
                e->code == G_IO_ERROR_BROKEN_PIPE;
  }
  return {no_access ? CredentialFailure::NoStorageAccess : CredentialFailure::PlatformFailure,
          std::move(text)};
}

// The asynchronous calls of one store operation, sharing one deadline. They complete on a private
// main context that is the calling thread's default while this object lives.
class BoundedCalls {
 public:
  explicit BoundedCalls(std::chrono::milliseconds timeout)
      : timeout_(timeout), deadline_(Clock::now() + timeout), ctx_(g_main_context_new()) {
    g_main_context_push_thread_default(ctx_);
  }
  ~BoundedCalls() {
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Starts a call with start(cancellable, callback, user_data) and iterates the context until it
  // completes. At the deadline the call is cancelled, which ends it with G_IO_ERROR_CANCELLED; a
  // call that ignores the cancellation is abandoned after a grace period (its completion record
  // is leaked, since the callback may still hold it) and null is returned.
  template <class Start>
  std::unique_ptr<Completion> run(Start&& start) {
    auto completion = std::make_unique<Completion>();
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) g_cancellable_cancel(cancellable.get());

    start(cancellable.get(), &on_ready, completion.get());

    GSource* deadline = g_timeout_source_new(static_cast<guint>(std::max<long long>(left.count(), 0)));
    g_source_set_callback(deadline, on_deadline, cancellable.get(), nullptr);
    g_source_attach(deadline, ctx_);
    GSource* grace = nullptr;
    bool abandoned = false;
    while (completion->result == nullptr && !abandoned) {
      if (grace == nullptr && g_cancellable_is_cancelled(cancellable.get())) {
        grace = g_timeout_source_new(static_cast<guint>(kCancelGrace.count()));
        g_source_set_callback(grace, on_grace_over, &abandoned, nullptr);
        g_source_attach(grace, ctx_);
      }
      g_main_context_iteration(ctx_, TRUE);
    }
    for (GSource* s : {deadline, grace}) {
      if (s == nullptr) continue;
      g_source_destroy(s);
      g_source_unref(s);
    }
    if (abandoned) {
      (void)completion.release();
      return nullptr;
    }
    return completion;
  }

  // Makes sure the session bus can be reached, so that its absence reads as NoStorageAccess
  // whatever code GIO gives it ("Cannot autolaunch D-Bus without X11 $DISPLAY" is a plain
  // G_IO_ERROR_FAILED). libsecret then uses the same shared connection.
  std::optional<CredentialError> connect_bus() {
    auto done = run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      g_bus_get(G_BUS_TYPE_SESSION, c, cb, data);
    });
    if (!done) return timed_out(timeout_);
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(done->result, &raw));
    GErrorPtr error(raw);
    if (!bus) {
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timed_out(timeout_);
      return CredentialError{CredentialFailure::NoStorageAccess,
                             error ? error->message : "no session bus"};
    }
    return std::nullopt;
  }

  // Fails with NoStorageAccess when there is no default collection or it is locked.
  std::optional<CredentialError> check_default_collection() {
    auto done = run([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
    });
    if (!done) return timed_out(timeout_);
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(done->result, &error));
    if (error) return failure(error);
    if (!collection) return CredentialError{CredentialFailure::NoStorageAccess, "there is no default collection"};
    if (secret_collection_get_locked(collection.get()))
      return CredentialError{CredentialFailure::NoStorageAccess, "the default collection is locked"};
    return std::nullopt;
  }

  // The failure of a finished call, with cancellation read as the deadline passing.
  CredentialError failure(GError* raw) const {
    GErrorPtr error(raw);
    if (!error) return {CredentialFailure::PlatformFailure, "unknown error"};
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timed_out(timeout_);
    return classify(error.get());
  }

 private:
  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  GMainContext* ctx_;
};

GHashTablePtr attributes_of(const CredentialEntry& entry) {
  GHashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), g_strdup(entry.service().c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(entry.account().c_str()));
  return table;
}

class LibsecretCredentialStore final : public CredentialStore {
 public:
  explicit LibsecretCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  CredentialStatus set_secret(const CredentialEntry& entry, std::string_view secret) override {
    BoundedCalls calls(timeout_);
    if (auto e = calls.connect_bus()) return *e;
    GHashTablePtr attributes = attributes_of(entry);
    // Binary, so that a value holding NUL characters is kept whole.
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = entry.service() + ": " + entry.account();
    auto done = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_password_storev_binary(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    value.get(), c, cb, data);
    });
    if (!done) return timed_out(timeout_);
    GError* error = nullptr;
    if (!secret_password_store_finish(done->result, &error)) return calls.failure(error);
    return std::monostate{};
  }

  CredentialResult<std::string> get_secret(const CredentialEntry& entry) override {
    BoundedCalls calls(timeout_);
    if (auto e = calls.connect_bus()) return *e;
    GHashTablePtr attributes = attributes_of(entry);
    auto done = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_password_lookupv(&kSchema, attributes.get(), c, cb, data);
    });
    if (!done) return timed_out(timeout_);
    GError* error = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_finish(done->result, &error));
    if (error) return calls.failure(error);
    if (!value) {
      // A lookup in a locked or missing collection also finds nothing. Only a usable default
      // collection makes that "no entry"; otherwise the secret may well sit in the fallback file,
      // where store_secret put it when the same collection refused the write.
      if (auto e = calls.check_default_collection()) return *e;
      return CredentialError{CredentialFailure::NoEntry, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(text)) return CredentialError{CredentialFailure::Other, "Data is not UTF-8 encoded"};
    return text;
  }

  CredentialStatus delete_secret(const CredentialEntry& entry) override {
    BoundedCalls calls(timeout_);
    if (auto e = calls.connect_bus()) return *e;
    GHashTablePtr attributes = attributes_of(entry);
    auto done = calls.run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_password_clearv(&kSchema, attributes.get(), c, cb, data);
    });
    if (!done) return timed_out(timeout_);
    GError* error = nullptr;
    if (!secret_password_clear_finish(done->result, &error)) {
      if (error) return calls.failure(error);
      return CredentialError{CredentialFailure::NoEntry, {}};
    }
    return std::monostate{};
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store(std::chrono::milliseconds timeout) {
  return std::make_unique<LibsecretCredentialStore>(timeout);
}

}  // namespace lark
