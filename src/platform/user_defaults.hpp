// Typed settings of one domain (boolean, text, data), kept across runs.
#pragma once

#include <optional>
#include <string>

#include "platform/base/bytes.hpp"

namespace quorell {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // Each getter gives nullopt when the key is absent or holds another type.
  virtual std::optional<bool> boolean(const std::string& key) const = 0;
  virtual std::optional<std::string> text(const std::string& key) const = 0;
  virtual std::optional<Bytes> data(const std::string& key) const = 0;
  virtual bool has(const std::string& key) const = 0;

  virtual void setBoolean(const std::string& key, bool value) = 0;
  virtual void setText(const std::string& key, const std::string& value) = 0;
  virtual void setData(const std::string& key, ByteView value) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace quorell
