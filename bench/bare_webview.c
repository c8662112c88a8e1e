/* The baseline for the start-up and memory benchmark: the smallest WebKitGTK
 * program that shows a page, reporting when its page has loaded the same way
 * the program does (HALVORE_REPORT_LOAD=1). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static long uptime_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  unsigned long long start = 0;
  int field = 2;
  for (const char* c = p + 1; *c && field < 22; ++c) {
    if (*c == ' ') {
      ++field;
      if (field == 22) start = strtoull(c + 1, NULL, 10);
    }
  }
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (long)(now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - start * 1000.0 / sysconf(_SC_CLK_TCK));
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) fprintf(stderr, "page loaded main %ld ms\n", uptime_ms());
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 100);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='font:14px sans-serif'>Halvore " HALVORE_VERSION_TEXT
                            "</body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
