// The window shell on GTK 3 and WebKitGTK (4.1 API).
//
// Threads: GTK and WebKit are touched only on the main thread. Commands arrive there through the
// reply-capable script message handler "ipc"; the dispatcher answers event-loop commands on the
// spot and task commands later from a worker. Answers and events from any thread go through one
// first-in-first-out queue drained on the main thread, so the page sees a command's events before
// its answer and every event in emission order.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "command/dispatcher.h"
#include "shell/notifications.h"
#include "shell/web_content.h"
#include "shell/window_icon.h"
#include "shell/window_shell.h"

namespace lark {
namespace {

constexpr const char* kApplicationId = "com.larkwell.studio";
constexpr const char* kScheme = "lark";
constexpr const char* kStartAddress = "lark://app/";
constexpr int kWidth = 1440, kHeight = 900;
constexpr int kMinWidth = 1024, kMinHeight = 680;
// Above this the web process frees caches and collects garbage more eagerly; it is never killed.
constexpr unsigned kMemoryLimitMb = 256;

// Jobs for the main thread, run in the order they were posted.
class MainThreadQueue {
 public:
  MainThreadQueue() : main_(std::this_thread::get_id()) {}

  void post(std::function<void()> job) {
    bool schedule = false;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      if (!scheduled_) schedule = scheduled_ = true;
    }
    if (!schedule) return;
    if (std::this_thread::get_id() == main_) {
      drain(this);
    } else {
      // An idle source of the default context: whatever the worker, the job runs on the thread of
      // the event loop (g_main_context_invoke would run it on the worker whenever it can take the
      // context, e.g. before the loop starts or after it ends).
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
    }
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainThreadQueue*>(data);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(self->mu_);
        if (self->jobs_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
      }
      job();
    }
  }

  const std::thread::id main_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

// Delivers the core's events to the page's listeners (window.__larkEmit of the bridge module).
class WindowEventSink final : public EventSink {
 public:
  explicit WindowEventSink(MainThreadQueue& queue) : queue_(queue) {}

  void set_view(WebKitWebView* view) { view_ = view; }  // main thread

  void emit(std::string_view event, const json& payload) override {
    std::string script = "window.__larkEmit&&window.__larkEmit(" + to_text(json(std::string(event))) + "," +
                         to_text(payload) + ")";
    queue_.post([this, script = std::move(script)] {
      if (view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  MainThreadQueue& queue_;
  WebKitWebView* view_ = nullptr;
};

// A page's call waiting for its answer: holds the reply and the script context to answer in. The
// answer is the result's JSON text, or the error string as the promise's rejection.
// Created and destroyed on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<json>& result) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
      return;
    }
    std::string text = to_text(*result);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Everything the window's callbacks reach. Never freed: task commands may still answer while the
// process exits, and they must find their queue and dispatcher.
struct Shell {
  Shell() : events(queue), dispatcher(command_table(), *paths, events, runtime) {}

  WindowOptions options;
  std::unique_ptr<PathService> paths = make_platform_path_service();
  MainThreadQueue queue;
  WindowEventSink events;
  TaskRuntime runtime;
  Dispatcher dispatcher;
  GApplication* notifier = nullptr;  // made at the first notification
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The application object that desktop notifications are sent under. Registering it on the session
// bus takes round trips, so it is made when the page first asks for the notification service
// rather than at start-up.
GApplication* notification_app(Shell* shell) {
  if (shell->notifier == nullptr) {
    shell->notifier = g_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(shell->notifier, nullptr, &error)) g_clear_error(&error);
  }
  return shell->notifier;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    // The bridge module sends JSON text; anything else is not a call.
    json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = parse_json(text ? text : "");
      g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      pending->answer(fail("invalid bridge message"));
      return TRUE;
    }
    const std::string name = message["cmd"];
    json args = message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
    if (name.starts_with("notification:")) {
      auto answer = notification_call(notification_app(shell), name, args);
      pending->answer(answer ? *answer : Result<json>(fail("Command " + name + " not found")));
      return TRUE;
    }
    shell->dispatcher.dispatch(name, args, [shell, pending = std::move(pending)](Result<json> result) mutable {
      // The job takes the only reference, so the reply is released on the main thread.
      shell->queue.post([pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
    });
  } catch (...) {
    if (pending) pending->answer(fail("bridge: unexpected failure"));
  }
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  auto file = serve_web_path(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The window shows the embedded interface only: the command bridge is open to whatever page the
// view shows, so it never leaves its own scheme. Links to the web open in the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool own = g_str_has_prefix(uri, "lark:") || g_str_equal(uri, "about:blank");
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (!own && webkit_navigation_action_is_user_gesture(action) &&
      (g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:"))) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Start-up marks for the benchmark (LARK_STARTUP_TRACE set): wall-clock nanoseconds on stderr.
void trace_startup(const char* mark) {
  static const bool on = std::getenv("LARK_STARTUP_TRACE") != nullptr;
  if (!on) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(stderr, "lark-startup %s %lld\n", mark, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) trace_startup("load-committed");
  // The load event follows the page's module script.
  if (event == WEBKIT_LOAD_FINISHED) trace_startup("page-loaded");
}

// Window managers honour the minimum-size hint; without one (a bare X server) nothing does, so
// the window grows back itself when something outside makes it smaller.
gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer) {
  if (event->width < kMinWidth || event->height < kMinHeight) {
    // On the GDK window: gtk_window_resize() does nothing when GTK already asked for this size.
    gdk_window_resize(gtk_widget_get_window(window), std::max(event->width, kMinWidth),
                      std::max(event->height, kMinHeight));
  }
  return FALSE;
}

gboolean on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) gtk_widget_destroy(shell->window);
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "larkwell-studio");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

WebKitWebContext* make_context(Shell* shell) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // One local page, no browsing: no memory for page and resource caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (shell->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }
  return context;
}

void open_window(Shell* shell) {
  trace_startup("gtk-ready");
  WebKitWebContext* context = make_context(shell);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), shell);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("LARK_DEVTOOLS") != nullptr);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "settings", settings, "is-controlled-by-automation",
                                             shell->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it
  shell->events.set_view(shell->view);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
  // Loading starts before the window is built, so that WebKit starts its processes meanwhile.
  webkit_web_view_load_uri(shell->view, kStartAddress);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->window = window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), "云雀 Studio");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  if (GdkPixbuf* icon = load_window_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     shell->events.set_view(nullptr);
                     shell->view = nullptr;
                     shell->window = nullptr;
                     gtk_main_quit();
                   }),
                   shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  gtk_widget_show_all(window);
  trace_startup("window-shown");
}

}  // namespace

int run_window(const WindowOptions& options) {
  trace_startup("run");
  // Shared-memory rendering instead of DMA-BUF: the same pixels for this page at a fraction of
  // the web process's memory. Left alone when the user set it, and under automation: with the
  // shared-memory renderer WebKit's automation screenshot waits for a frame that an idle page never
  // draws (WebKitGTK 2.50), so WebDriver screenshots would hang.
  if (!options.automation) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_set_prgname("larkwell-studio");
  g_set_application_name("云雀 Studio");

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("larkwell-studio: cannot open the display\n", stderr);
    return 1;
  }
  auto* shell = new Shell;  // see Shell
  shell->options = options;
  open_window(shell);
  gtk_main();
  return 0;
}

}  // namespace lark
