// A small reader of the Desktop Entry format: the [Desktop Entry] group's Type, Name, Exec,
// StartupWMClass and Hidden keys, with the format's string escapes and Exec quoting.
#include "platform/desktop/desktop_entries.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

// POSIX leaves this declaration to the program; launch passes it on so that the started
// application inherits our environment.
extern char** environ;

namespace quorell {
namespace {

// In bytes. launchFile passes the same figure as a literal, so a change here needs one there too.
constexpr size_t kEntryLimit = 256 * 1024;

// Touches A to Z only, whatever the locale, so the bytes of UTF-8 text pass through unchanged.
std::string lowerAscii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Carriage return counts as blank, so files with CRLF line ends parse too. Text that is all blank
// gives an empty string.
std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The format's escapes in string values: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        // Covers the doubled backslash; an unknown escape loses its backslash and keeps the
        // character.
        out += next;
        break;
    }
  }
  return out;
}

std::string fileNameOf(const std::string& program) {
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<std::filesystem::path> applicationDirectories)
    : directories_(std::move(applicationDirectories)) {}

std::vector<std::filesystem::path> DesktopEntries::defaultDirectories() {
  // The user's own directory comes first, so an entry there overrides a system one with the same
  // ID.
  std::vector<std::filesystem::path> out{dataHome() / "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    // Empty and relative items are skipped; a relative one would depend on the current directory.
    if (!dir.empty() && dir.front() == '/')
      out.push_back(std::filesystem::path(dir) / "applications");
  }
  return out;
}

std::optional<DesktopEntry> DesktopEntries::parse(std::string_view text) {
  DesktopEntry entry;
  bool inGroup = false;
  bool application = false;
  bool hidden = false;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Any other group header, such as an additional action's, switches reading off, so that
      // group's Name and Exec do not overwrite the main ones.
      inGroup = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(std::string_view(trimmed).substr(0, equals));
    // Trimming comes before unescaping, so a space written as \s at either end survives. For Exec
    // this undoes only the string escapes; the quoting is left for execArguments.
    std::string value = unescapeValue(trim(std::string_view(trimmed).substr(equals + 1)));
    if (key == "Type") application = value == "Application";
    // Keys must match exactly, so a translated Name[de] is ignored. When a key is repeated, the
    // last one wins.
    if (key == "Name") entry.name = value;
    if (key == "Exec") entry.exec = value;
    if (key == "StartupWMClass") entry.startupWMClass = value;
    if (key == "TryExec" && !value.empty()) entry.tryExec = value;
    if (key == "Categories") {
      std::stringstream list(value);
      std::string category;
      while (std::getline(list, category, ';')) {
        if (!category.empty()) entry.categories.push_back(category);
      }
    }
    if (key == "Icon" && !value.empty()) entry.icon = value;
    if (key == "Hidden") hidden = value == "true";
    if (key == "NoDisplay") entry.noDisplay = value == "true";
  }
  // A missing Type counts as no application. A missing Name is accepted and stays empty.
  if (!application || hidden || entry.exec.empty()) return std::nullopt;
  return entry;
}

std::vector<DesktopEntry> DesktopEntries::all() const {
  std::vector<DesktopEntry> out;
  // Shared by all directories, which is what lets an earlier one hide the same ID in later ones.
  std::set<std::string> seen;
  for (const auto& directory : directories_) {
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(directory, error);
    // A directory that is missing or unreadable is skipped, and the others still count.
    if (error) continue;
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const auto& path = it->path();
      if (path.extension() != ".desktop") continue;
      // The ID is the path below the directory with '/' turned into '-'.
      std::string id = std::filesystem::relative(path, directory, error).string();
      if (error) continue;
      // The extension check above guarantees the suffix is there to cut: "a/b.desktop" becomes
      // "a/b", then "a-b".
      id.resize(id.size() - std::string_view(".desktop").size());
      std::replace(id.begin(), id.end(), '/', '-');
      // The ID is taken before the file is read, so a Hidden or unreadable file still masks later
      // ones. That is how a user's file can remove a system application.
      if (!seen.insert(id).second) continue;
      auto text = readWholeFile(path, kEntryLimit);
      if (!text) continue;
      auto entry = parse(*text);
      if (!entry) continue;
      entry->id = id;
      entry->path = path;
      out.push_back(std::move(*entry));
    }
  }
  return out;
}

std::optional<DesktopEntry> DesktopEntries::byId(const std::string& id) const {
  for (auto& entry : all()) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byIdDirectly(const std::string& id) const {
  // IDs from all() hold no slash, since it turns them into dashes, and a NUL would cut the path
  // short in the system call.
  if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::vector<size_t> dashes;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '-') dashes.push_back(i);
  }
  // Each dash may stand for a directory separator; past a few, reading everything is cheaper.
  constexpr size_t kMostDashes = 6;
  // Candidates double with each dash: six give 64 paths to try in every directory, seven would
  // give 128.
  if (dashes.size() > kMostDashes) return byId(id);
  std::vector<std::filesystem::path> candidates;
  // Each bit of the mask says whether one dash becomes a slash. For "a-b", mask 0 gives
  // a-b.desktop and mask 1 gives a/b.desktop.
  for (uint32_t mask = 0; mask < (1u << dashes.size()); ++mask) {
    std::string relative = id;
    for (size_t bit = 0; bit < dashes.size(); ++bit) {
      if (mask & (1u << bit)) relative[dashes[bit]] = '/';
    }
    const std::filesystem::path path = relative + ".desktop";
    const bool safe = std::none_of(path.begin(), path.end(), [](const auto& part) {
      return part.empty() || part == "." || part == "..";
    });
    if (safe) candidates.push_back(path);
  }
  // Directories form the outer loop, so any spelling of the ID in an earlier directory beats every
  // spelling in a later one.
  for (const auto& directory : directories_) {
    for (const auto& candidate : candidates) {
      std::error_code error;
      const auto path = directory / candidate;
      if (!std::filesystem::is_regular_file(path, error)) continue;
      // The first file with the ID decides, as in byId, even when it is no application.
      auto text = readWholeFile(path, kEntryLimit);
      if (!text) return std::nullopt;
      auto entry = parse(*text);
      if (!entry) return std::nullopt;
      entry->id = id;
      entry->path = path;
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byWindowClass(const std::string& instance,
                                                          const std::string& className) const {
  // Read once for both passes. The first pass runs over all entries before the second starts, so a
  // declared StartupWMClass wins over a mere ID match found earlier.
  auto entries = all();
  for (const auto& entry : entries) {
    if (entry.startupWMClass &&
        (*entry.startupWMClass == className || *entry.startupWMClass == instance)) {
      return entry;
    }
  }
  std::string wantedClass = lowerAscii(className);
  std::string wantedInstance = lowerAscii(instance);
  for (const auto& entry : entries) {
    std::string id = lowerAscii(entry.id);
    size_t dot = id.rfind('.');
    // "org.gnome.TextEditor" is compared as "texteditor" too, because many windows use only the
    // short name as their class.
    std::string last = dot == std::string::npos ? id : id.substr(dot + 1);
    for (const auto& wanted : {wantedClass, wantedInstance}) {
      if (!wanted.empty() && (id == wanted || last == wanted)) return entry;
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byExecutable(const std::string& fileName) const {
  if (fileName.empty()) return std::nullopt;
  for (auto& entry : all()) {
    auto arguments = execArguments(entry.exec);
    if (arguments.empty()) continue;
    // "env VAR=x program" starts program.
    size_t at = 0;
    // With "env A=1 /usr/bin/foo", the index moves past env and A=1 and stops at 2, so the name
    // compared is foo.
    if (fileNameOf(arguments[0]) == "env") {
      at = 1;
      while (at < arguments.size() && arguments[at].find('=') != std::string::npos) ++at;
    }
    if (at < arguments.size() && fileNameOf(arguments[at]) == fileName) return entry;
  }
  return std::nullopt;
}

// Splits on unquoted blanks: foo "a b" %U --x=%% gives foo, a b and --x=%. inArgument records that
// an argument has begun even when it has no characters, so "" yields an empty argument while a
// lone %U yields none.
std::vector<std::string> DesktopEntries::execArguments(const std::string& exec) {
  std::vector<std::string> out;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        // A closing quote does not end the argument: "a"b is the single argument ab.
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        // A literal percent sign is doubled everywhere, quoted or not.
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      inArgument = true;
    } else if (c == ' ' || c == '\t') {
      if (inArgument) out.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next argument.
      current.clear();
      inArgument = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      // Field codes: %% is a percent sign; the others stand for files, URLs or icons we
      // never pass, and an argument made only of one disappears.
      char code = exec[++i];
      if (code == '%') {
        current += '%';
        inArgument = true;
      }
    } else {
      current += c;
      inArgument = true;
    }
  }
  // No blank follows the last argument, so it is added here, even if its quote was never closed.
  if (inArgument) out.push_back(std::move(current));
  return out;
}

bool DesktopEntries::launch(const DesktopEntry& entry) {
  auto arguments = execArguments(entry.exec);
  if (arguments.empty()) return false;
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must stay alive and unchanged until
  // the program is started.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A short-lived child starts the program in a new session and exits at once, so the
  // program is nobody's child here and we never leave a zombie behind.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Without its own session the program would stay tied to our terminal and could be ended by
    // its hang-up.
    setsid();
    pid_t program = 0;
    int status = posix_spawnp(&program, argv[0], nullptr, nullptr, argv.data(), environ);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(status == 0 ? 0 : 1);
  }
  int status = 0;
  // A signal may interrupt the wait. Giving up then would leave status at 0, which reads as
  // success below.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tells only whether the start worked; how the program itself ends later is not seen here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> DesktopEntries::location(const std::string& id) const {
  auto entry = byId(id);
  if (!entry) return std::nullopt;
  return entry->path.string();
}

// Reads the file again, so an entry that has become Hidden or lost its Exec since it was located
// is refused. id and path stay empty, as launch needs only exec.
bool DesktopEntries::launchFile(const std::string& location) {
  auto text = readWholeFile(location, 256 * 1024);
  if (!text) return false;
  auto entry = parse(*text);
  return entry && launch(*entry);
}

std::vector<InstalledApplication> DesktopEntries::applications() const {
  std::vector<InstalledApplication> out;
  for (auto& entry : all()) {
    InstalledApplication application;
    application.desktopEntryID = entry.id;
    application.name = entry.name;
    application.icon = entry.icon;
    // Entries kept out of menus are listed too, with this flag, so the caller decides whether to
    // show them.
    application.noDisplay = entry.noDisplay;
    out.push_back(std::move(application));
  }
  return out;
}

}  // namespace quorell
