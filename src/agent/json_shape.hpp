// Shape checks for the JSON the coding agent writes (hook requests, its settings file).
#pragma once

#include <nlohmann/json.hpp>

namespace quorell {

inline bool isArrayOfObjects(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_object()) return false;
  }
  return true;
}

}  // namespace quorell
