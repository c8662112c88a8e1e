/* The baseline for the start-up and memory benchmark: the smallest WebKitGTK
 * program that shows a page, reporting when its page has loaded the same way
 * the program does (HALVORE_REPORT_LOAD=1).
 *
 * With --ipc it is the baseline for command round trips instead: its page
 * calls a script message handler that answers at once, the way the program's
 * commands are called (awaited one after another, then 3000 in flight), and
 * it prints the rates as JSON on standard output and ends. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* Gives the milliseconds since this process started, not since the first statement of main, so
   loading the program and its libraries is counted in. */
static long uptime_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  /* The command name in parentheses may itself hold spaces or brackets, so the fields are counted
     from the last closing bracket. The count starts at 2, the name's own field, and the first
     space after it opens field 3. */
  const char* p = strrchr(buf, ')');
  unsigned long long start = 0;
  int field = 2;
  for (const char* c = p + 1; *c && field < 22; ++c) {
    if (*c == ' ') {
      ++field;
      /* Field 22 is the process's start time in clock ticks since boot. With 100 ticks per second
         a value of 12345 is 123,450 ms, so the result is no finer than 10 ms. */
      if (field == 22) start = strtoull(c + 1, NULL, 10);
    }
  }
  struct timespec now;
  /* The boot clock goes on during suspend, as the kernel's start time does, so the two can be
     subtracted. */
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (long)(now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - start * 1000.0 / sysconf(_SC_CLK_TCK));
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  /* The signal fires at several stages of one load; the time is taken at the last of them. */
  if (event == WEBKIT_LOAD_FINISHED) fprintf(stderr, "page loaded main %ld ms\n", uptime_ms());
}

/* The page makes 200 warm-up calls, then three rounds of 3000 awaited and 3000 concurrent calls.
   Each rate is calls per second: 3000 calls in 1500 ms give 2000. The rates leave as one JSON
   string, so the C side need not look inside. */
static const char IPC_PAGE[] =
    "<!doctype html><script>"
    "const port = window.webkit.messageHandlers.halvore;"
    "function invoke(cmd, args) {"
    "  return port.postMessage({key: 'k', cmd: cmd, args: args, bytes: false}).then(function (reply) {"
    "    if (reply && reply.ok === true) return reply.value;"
    "    throw reply.error;"
    "  });"
    "}"
    "(async () => {"
    "  for (let i = 0; i < 200; i++) await invoke('get_app_version', {});"
    "  const n = 3000, sequential = [], parallel = [];"
    "  for (let r = 0; r < 3; r++) {"
    "    let t0 = performance.now();"
    "    for (let i = 0; i < n; i++) await invoke('get_app_version', {});"
    "    sequential.push(n / ((performance.now() - t0) / 1000));"
    "    t0 = performance.now();"
    "    await Promise.all(Array.from({length: n}, () => invoke('get_app_version', {})));"
    "    parallel.push(n / ((performance.now() - t0) / 1000));"
    "  }"
    "  window.webkit.messageHandlers.result.postMessage(JSON.stringify({sequential, parallel}));"
    "})();"
    "</script>";

/* Answers every message alike, without reading it, so the figure is the cost of the round trip
   alone. The `ok` field must stay true, or `invoke` in the page throws and no result is posted. */
static gboolean on_call(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  (void)content;
  (void)data;
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"0\"}");
  webkit_script_message_reply_return_value(reply, answer);
  /* Drops the reference that the creation above gave us; TRUE then tells WebKit that the reply is
     taken care of. */
  g_object_unref(answer);
  return TRUE;
}

static void on_result(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
  (void)content;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("%s\n", text);
  /* Standard output is fully buffered when it is a pipe; the flush hands the line over before the
     main loop ends. */
  fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && strcmp(argv[1], "--ipc") == 0) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvore", NULL);
    webkit_user_content_manager_register_script_message_handler(content, "result");
    /* The part after `::` must equal the name registered above. Both handlers are in place before
       the page is loaded, because its script calls them at once. */
    g_signal_connect(content, "script-message-with-reply-received::halvore", G_CALLBACK(on_call), NULL);
    g_signal_connect(content, "script-message-received::result", G_CALLBACK(on_result), NULL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), IPC_PAGE, "about:blank");
    gtk_widget_show_all(window);
    /* Runs until on_result has printed the rates and asks the loop to quit. */
    gtk_main();
    return 0;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 100);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  /* HALVORE_VERSION_TEXT has to be a string literal, since it is joined to its neighbours at
     compile time. */
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='font:14px sans-serif'>Halvore " HALVORE_VERSION_TEXT
                            "</body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
