#include "platform/shell/kwin_window_list.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/text.hpp"

namespace quorell {
namespace {

std::string stringMember(const nlohmann::json& item, const char* name) {
  auto value = item.find(name);
  return value != item.end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::vector<WindowReport>> parseKWinWindowList(std::string_view text) {
  if (text.size() > kLongestKWinWindowList) return std::nullopt;
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<WindowReport> windows;
  for (const auto& item : list) {
    if (windows.size() >= kMostKWinWindows) break;
    if (!item.is_object()) continue;
    WindowReport report;
    report.applicationID = stringMember(item, "id");
    report.windowClass = stringMember(item, "class");
    if (!isValidUtf8(report.applicationID) || !isValidUtf8(report.windowClass)) continue;
    if (auto pid = item.find("pid"); pid != item.end() && pid->is_number_integer()) {
      const auto number = pid->get<int64_t>();
      report.pid = number > 0 && number <= INT32_MAX ? static_cast<int32_t>(number) : 0;
    }
    auto regular = item.find("regular");
    report.regular = regular == item.end() || !regular->is_boolean() || regular->get<bool>();
    windows.push_back(std::move(report));
  }
  return windows;
}

}  // namespace quorell
