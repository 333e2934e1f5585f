// Files the web views download (a screenshot saved from history) land in the user's
// downloads folder under the offered name, numbered instead of overwriting.
#pragma once

#include <webkit2/webkit2.h>

namespace tolva::platform::gtk {

// Handles every download started by a web view of `context`.
void save_downloads_to_user_folder(WebKitWebContext* context);

// Whether a navigation to `uri` is one of our page's own blob addresses: the page only
// ever makes those to offer a file, so it is turned into a download.
bool is_own_blob_address(const char* uri, const char* origin);

}  // namespace tolva::platform::gtk
