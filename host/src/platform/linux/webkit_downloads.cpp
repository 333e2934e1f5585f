/*
 * Sends a web context's downloads to the user's download folder and logs how they end.
 * on_download_started() connects three handlers to each download: one picks and reserves a path,
 * the other two release it on failure or finish. They share the reserved set and two values
 * attached to the download object, its path and a failure mark.
 */
#include "platform/linux/webkit_downloads.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "downloads/download_names.h"
#include "lib/logging.h"
#include "platform/linux/glib_ptr.h"

namespace tolva::platform::gtk {

namespace {

constexpr const char* kLogTarget = "tolva_lib::downloads";
constexpr const char* kFailedKey = "tolva-download-failed";
constexpr const char* kPathKey = "tolva-download-path";

// Destinations handed out whose downloads have not ended: their files may not exist yet,
// and two quick downloads of one name must not pick the same one. Main thread only.
std::set<std::filesystem::path>& reserved_paths() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

// A download that ended before it got a destination has no path attached, and nothing is released.
void release_path(WebKitDownload* download) {
  if (auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey)))
    reserved_paths().erase(path);
}

std::filesystem::path user_downloads_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads::downloads_folder(configured ? std::optional<std::string>(configured) : std::nullopt,
                                     g_get_home_dir());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto chosen = downloads::choose_destination(user_downloads_folder(), suggested ? suggested : "", reserved_paths());
  // Null when no destination was found or when the path cannot be written as a URI; the log line
  // below tells the two apart.
  GCharPtr uri(chosen ? g_filename_to_uri(chosen->c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    log_target(kLogTarget)
        ->error("download not saved: {}", chosen ? "its path is not a valid file name." : chosen.error());
    // The cancellation comes back through on_failed(), which stays silent about it, so the problem
    // is logged once. TRUE keeps WebKit from choosing a destination itself.
    webkit_download_cancel(download);
    return TRUE;
  }
  // Checked just now, but another program may create the file before WebKit does.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  reserved_paths().insert(*chosen);
  // The copy belongs to the download object and is freed with it, so both end handlers can still
  // read it.
  g_object_set_data_full(G_OBJECT(download), kPathKey, g_strdup(chosen->c_str()), g_free);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  // Set before the early return, so that on_finished() does not report a cancelled download as
  // saved.
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  release_path(download);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  log_target(kLogTarget)->warn("download failed: {}", error ? error->message : "unknown error");
}

void on_finished(WebKitDownload* download, gpointer) {
  release_path(download);
  // "finished" also follows a failure.
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey));
  log_target(kLogTarget)->info("download saved to {}", path ? path : "an unknown place");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// Call once per context: a second call would connect the handlers twice.
void save_downloads_to_user_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

// Skips the five characters of "blob:" and compares what follows with `origin`, which must not be
// null; a null `uri` gives false.
bool is_own_blob_address(const char* uri, const char* origin) {
  return uri && g_str_has_prefix(uri, "blob:") && g_str_has_prefix(uri + 5, origin);
}

}  // namespace tolva::platform::gtk
