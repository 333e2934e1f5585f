/* The baseline for bench/startup.sh: one GTK window, one WebKitGTK web view, a one-line
 * HTML page, nothing else (default web context, no custom scheme, no scripts). Prints
 * "bare page load finished after N ms" to standard error when the page's load finishes,
 * N counted from the start of main(), then runs until it is killed.
 *
 * Built by bench/startup.sh:
 *   cc -O2 bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gint64 started_us;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  fprintf(stderr, "bare page load finished after %lld ms\n", (long long)((g_get_monotonic_time() - started_us) / 1000));
  fflush(stderr);
}

static gboolean on_delete(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char **argv) {
  started_us = g_get_monotonic_time();
  gtk_init(&argc, &argv);

  /* The same size as the app's main window. */
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 720);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);

  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello from a bare web view.</p>", NULL);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
