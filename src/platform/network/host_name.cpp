// Reads the pretty host name from machine-info and falls back to the kernel's host name.
#include "platform/network/host_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorell {
namespace {

// Tries the name sources in order and takes the first non-empty one: the machine-info text, the
// host-name callback, then a constant, so the result is never empty. The two-argument computerName
// reads the whole file and hands its text to prettyHostName, which finds the assignment and has
// unquote strip the quoting. No state is kept, so each call reads the file again.
constexpr const char* kMachineInfoPath = "/etc/machine-info";
constexpr const char* kFallbackName = "Компьютер";

// Counting the carriage return as blank keeps it out of unquoted values in files with CRLF line
// ends.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Undoes shell-style quoting of one assignment's value: double quotes (with backslash escapes),
// single quotes (literal) and bare words (with backslash escapes), concatenated as the shell
// would. Unquoted whitespace ends the value.
std::string unquote(const std::string& raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '"') {
      for (++i; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          char next = raw[i + 1];
          // Before any other character the backslash itself stays in the value.
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            ++i;
          }
        }
        out += raw[i];
      }
      ++i;  // the closing quote (or the end)
    } else if (c == '\'') {
      for (++i; i < raw.size() && raw[i] != '\''; ++i) {
        out += raw[i];
      }
      ++i;
    } else if (isBlank(c)) {
      break;
    } else {
      if (c == '\\' && i + 1 < raw.size()) {
        ++i;
      }
      out += raw[i];
      ++i;
    }
  }
  return out;
}

std::optional<std::string> systemHostName() {
  // The last byte is never offered to gethostname, so a truncated name still ends in a zero.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
    return std::nullopt;
  }
  return std::string(buffer);
}

}  // namespace

std::optional<std::string> prettyHostName(const std::string& machineInfo) {
  std::optional<std::string> found;
  std::istringstream lines(machineInfo);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = 0;
    while (start < line.size() && isBlank(line[start])) {
      ++start;
    }
    if (start == line.size() || line[start] == '#' || line[start] == ';') {
      continue;
    }
    size_t equals = line.find('=', start);
    if (equals == std::string::npos) {
      continue;
    }
    size_t keyEnd = equals;
    while (keyEnd > start && isBlank(line[keyEnd - 1])) {
      --keyEnd;
    }
    // Compares the whole trimmed key, so a longer key with this prefix does not match.
    if (line.compare(start, keyEnd - start, "PRETTY_HOSTNAME") != 0) {
      continue;
    }
    size_t valueStart = equals + 1;
    while (valueStart < line.size() && isBlank(line[valueStart])) {
      ++valueStart;
    }
    found = unquote(line.substr(valueStart));
  }
  // An empty last assignment also discards an earlier non-empty one, and the caller moves on to
  // the host name.
  if (found && found->empty()) {
    return std::nullopt;
  }
  return found;
}

std::string computerName(const std::filesystem::path& machineInfoPath,
                         const HostNameProvider& hostName) {
  std::ifstream file(machineInfoPath, std::ios::binary);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (auto pretty = prettyHostName(text.str())) {
      return *pretty;
    }
  }
  if (hostName) {
    if (auto name = hostName(); name && !name->empty()) {
      return *name;
    }
  }
  return kFallbackName;
}

std::string computerName() { return computerName(kMachineInfoPath, systemHostName); }

}  // namespace quorell
