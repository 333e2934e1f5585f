/*
 * Keeps routes in a list and finds one by scanning for an exact path, gathering the methods that
 * path accepts on the way.
 */
#include "http/router.h"

namespace tolva::server::http {

void Router::add(Method method, std::string path, Handler handler, RouteOptions options) {
  routes_.push_back(Route{method, std::move(path), std::move(handler), options});
}

Router::Match Router::find(Method method, std::string_view path) const {
  Match match;
  for (const auto& route : routes_) {
    if (route.path != path) continue;
    match.allowed.push_back(route.method);
    // Points into routes_, so a later add() can leave it dangling.
    if (route.method == method) match.route = &route;
  }
  return match;
}

ErrorStyle Router::style_for_unknown(std::string_view path) {
  return path.substr(0, 4) == "/v1/" ? ErrorStyle::anthropic : ErrorStyle::plain;
}

std::string_view target_path(std::string_view target) {
  // Without a '?', find gives npos and the whole target is kept; "/a?b=1" gives "/a".
  return target.substr(0, target.find('?'));
}

}  // namespace tolva::server::http
