// A command handler's answer from a module's result: the error text as it is, or the
// value; null for operations that return nothing and for an empty optional.
#pragma once

#include <optional>
#include <utility>

#include "bridge/command_table.h"
#include "lib/result.h"

namespace tolva::bridge {

inline Result<Json> reply_with() {
  return Json(nullptr);
}

inline Result<Json> reply_with(const Result<void>& result) {
  if (!result) return Error{result.error()};
  return Json(nullptr);
}

template <typename T>
Result<Json> reply_with(Result<T> result) {
  if (!result) return Error{result.error()};
  return Json(std::move(result.value()));
}

template <typename T>
Result<Json> reply_with(Result<std::optional<T>> result) {
  if (!result) return Error{result.error()};
  if (!result.value()) return Json(nullptr);
  return Json(std::move(*result.value()));
}

// The value as `to_json` writes it.
template <typename T, typename ToJson>
Result<Json> reply_with(const Result<T>& result, ToJson to_json) {
  if (!result) return Error{result.error()};
  return Json(to_json(result.value()));
}

}  // namespace tolva::bridge
