// "quorell hooks install|remove|status": switching the coding agent's hooks on and off without a
// window, exactly as the settings window's switch does.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quorell {

// `args` are the words after "hooks". Returns the process exit code: 0 on success, 1 when the
// settings file could not be read or written (the problem is printed on `err`), 2 for a usage
// error.
int runHooksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quorell
