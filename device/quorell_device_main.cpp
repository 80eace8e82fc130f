// quorell-device: a simulated watch or phone that pairs with the receiver and talks to it.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/agent_answers.hpp"
#include "device/click_track.hpp"
#include "device/device_identity.hpp"
#include "device/device_session.hpp"
#include "device/receiver_link.hpp"
#include "device/resampler.hpp"
#include "device/wav_file.hpp"
#include "platform/service_advertiser.hpp"

namespace {

using namespace quorell;
using namespace quorell::device;

constexpr std::chrono::milliseconds kConnectTimeout{5000};
// Browsing and connecting have separate limits, so a run without an address may wait for both, one
// after the other.
constexpr std::chrono::milliseconds kBrowseTimeout{5000};
constexpr int kExitUsage = 2;
// Samples per second of everything streamed: WAV input is converted to this rate, while tones and
// click tracks are generated at it.
constexpr double kRingRate = 16000;
// The receiver counts a device as near while its last ping is younger than this.
constexpr double kLinkWindow = 3.0;

// The commands and options listed here have to match kMaxArguments in run() and kTakesValue in
// parse(), which decide what is accepted.
const char* const kUsage =
    "Использование: quorell-device [--connect HOST:PORT | --http HOST:PORT] [--phone]\n"
    "                              [--identity PATH] КОМАНДА ...\n"
    "Команды:\n"
    "  pair [--name ИМЯ] [--decline]\n"
    "  stream [--wav ФАЙЛ | --tone ГЦ] [--seconds С] [--adpcm] [--flood] [--frames N]\n"
    "  stream --clicks N --click-log ФАЙЛ [--adpcm]\n"
    "                            тишина с N щелчками раз в ~1 с в реальном темпе; в ФАЙЛ по\n"
    "                            строке на щелчок: когда запечатан его кадр (CLOCK_MONOTONIC, с)\n"
    "                            и где в кадре начинается щелчок (с)\n"
    "  command ИМЯ [ЗНАЧЕНИЕ]   (dictation send cancel up down dictationStart dictationStop\n"
    "                            selectProfile listProfiles micOff acceptSuggestion)\n"
    "  ping [--route tcp|http|ble|phone|none]\n"
    "  profiles\n"
    "  agent allow|deny ID       ответить на запрос агента с номером ID\n"
    "  agent answer ID ВЫБОР...  ответить на вопросы: по слову на вопрос, номера вариантов\n"
    "                            через запятую (agent answer 3 1 0,2)\n"
    "  listen [--auto allow|deny|answer:1/0,2] [--seconds С] [--answers N] [--interval С]\n"
    "                            показывать события агента, отвечая на них при --auto\n"
    "Без --connect и --http приёмник ищется в сети (DNS-SD, _quorell._tcp).\n";

// The command line after parse(), still mostly as text. parse() checks only that options are known
// and have their values; run() and its helpers convert the text and reject bad numbers or names.
// The first four fields repeat entries of the two maps under a typed name.
struct Options {
  std::optional<std::string> connect;
  std::optional<std::string> http;
  bool phone = false;
  std::optional<std::string> identity;
  std::string command;
  std::vector<std::string> arguments;         // positional arguments after the command
  std::map<std::string, std::string> values;  // --name value
  // Holds true for the flags that were given. Reading a missing one with [] inserts it as false,
  // which is why the helpers that test flags this way need a non-const Options.
  std::map<std::string, bool> flags;
};

// Returns the exit code so that run() can print the problem and leave in one statement. An empty
// problem prints the help text alone, which is how --help and a missing command are handled.
int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << problem << "\n";
  std::cerr << kUsage;
  return kExitUsage;
}

// Accepts the text only if the number takes up all of it. "12" parses, while "12x", " 12" and
// "+12" give nullopt, as does a value outside the range of Number, such as "300" for uint8_t.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Options may stand anywhere; the first word that is not an option is the command.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  // True means that the next word is the option's value, false that the option is a plain flag.
  static const std::map<std::string_view, bool> kTakesValue = {
      {"--connect", true},  {"--http", true},   {"--identity", true}, {"--name", true},
      {"--wav", true},      {"--tone", true},   {"--seconds", true},  {"--frames", true},
      {"--route", true},    {"--phone", false}, {"--decline", false}, {"--adpcm", false},
      {"--flood", false},   {"--help", false},  {"--auto", true},     {"--answers", true},
      {"--interval", true}, {"--clicks", true}, {"--click-log", true}};
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Only a double dash marks an option, so a word such as "-1" is kept as a command or
    // positional argument.
    if (word.rfind("--", 0) == 0) {
      auto known = kTakesValue.find(word);
      if (known == kTakesValue.end()) {
        problem = "Неизвестный параметр " + word;
        return std::nullopt;
      }
      if (!known->second) {
        options.flags[word] = true;
        continue;
      }
      if (i + 1 >= argc) {
        problem = "Параметру " + word + " нужно значение";
        return std::nullopt;
      }
      // The next word is taken as it stands, even if it starts with "--", and skipped by the loop.
      // When an option is repeated, the last value wins.
      options.values[word] = argv[++i];
    } else if (options.command.empty()) {
      options.command = word;
    } else {
      options.arguments.push_back(word);
    }
  }
  if (options.values.count("--connect")) options.connect = options.values["--connect"];
  if (options.values.count("--http")) options.http = options.values["--http"];
  if (options.values.count("--identity")) options.identity = options.values["--identity"];
  options.phone = options.flags["--phone"];
  return options;
}

// Names are matched exactly, including upper and lower case; an unknown name gives nullopt and
// run() reports it.
std::optional<RemoteCommand> commandNamed(std::string_view name) {
  static const std::map<std::string_view, RemoteCommand> kNames = {
      {"dictation", RemoteCommand::dictation},
      {"send", RemoteCommand::send},
      {"cancel", RemoteCommand::cancel},
      {"up", RemoteCommand::up},
      {"down", RemoteCommand::down},
      {"dictationStart", RemoteCommand::dictationStart},
      {"dictationStop", RemoteCommand::dictationStop},
      {"selectProfile", RemoteCommand::selectProfile},
      {"listProfiles", RemoteCommand::listProfiles},
      {"micOff", RemoteCommand::micOff},
      {"acceptSuggestion", RemoteCommand::acceptSuggestion}};
  auto found = kNames.find(name);
  if (found == kNames.end()) return std::nullopt;
  return found->second;
}

std::optional<RouteCode> routeNamed(std::string_view name) {
  static const std::map<std::string_view, RouteCode> kNames = {{"none", RouteCode::none},
                                                               {"tcp", RouteCode::tcp},
                                                               {"http", RouteCode::http},
                                                               {"ble", RouteCode::ble},
                                                               {"phone", RouteCode::phone}};
  auto found = kNames.find(name);
  if (found == kNames.end()) return std::nullopt;
  return found->second;
}

// The voice to stream, at 16 kHz; nullopt after printing the problem.
std::optional<std::vector<int16_t>> streamSamples(Options& options) {
  std::optional<double> seconds;
  if (options.values.count("--seconds")) {
    seconds = parseNumber<double>(options.values["--seconds"]);
    // Written as a negated comparison so that "nan", which from_chars accepts for a double, is
    // rejected together with zero and negative numbers.
    if (!seconds || !(*seconds > 0)) {
      usage("--seconds: нужно положительное число секунд");
      return std::nullopt;
    }
  }
  std::vector<float> samples;
  if (options.values.count("--wav")) {
    if (options.values.count("--tone")) {
      usage("Укажите либо --wav, либо --tone");
      return std::nullopt;
    }
    auto wav = readWavFile(options.values["--wav"]);
    if (!wav.audio) {
      std::cerr << describe(wav.error) << (wav.detail.empty() ? "" : " (" + wav.detail + ")")
                << "\n";
      return std::nullopt;
    }
    // Audio already at 16 kHz is moved across untouched; other rates go through linear resampling,
    // so the limits below can count in 16 kHz samples either way.
    samples = wav.audio->sampleRate == kRingRate
                  ? std::move(wav.audio->samples)
                  : resampleLinear(wav.audio->samples, wav.audio->sampleRate, kRingRate);
    // The min makes --seconds an upper limit, as resize() alone would pad a short recording with
    // silence. With --seconds 2, a 5 s file is cut to 2 * 16000 = 32000 samples, while a 1 s file
    // keeps its 16000.
    if (seconds)
      samples.resize(std::min(samples.size(), static_cast<size_t>(*seconds * kRingRate)));
  } else {
    double hz = 440;
    if (options.values.count("--tone")) {
      auto tone = parseNumber<double>(options.values["--tone"]);
      // A tone has to stay below half the sample rate, 16000 / 2 = 8000 Hz, because a sampled
      // signal cannot represent higher frequencies. 8000 itself is refused too.
      if (!tone || !(*tone > 0) || *tone >= kRingRate / 2) {
        usage("--tone: нужна частота от 0 до 8000 Гц");
        return std::nullopt;
      }
      hz = *tone;
    }
    // Without --seconds a tone lasts 3 s, which is 3.0 * 16000 = 48000 samples. The WAV branch has
    // no such default and keeps the whole file.
    samples = sineTone(hz, kRingRate, static_cast<size_t>(seconds.value_or(3.0) * kRingRate));
  }
  if (options.values.count("--frames")) {
    auto frames = parseNumber<size_t>(options.values["--frames"]);
    if (!frames) {
      usage("--frames: нужно целое число кадров");
      return std::nullopt;
    }
    // Applied after --seconds, so the shorter of the two limits decides. It never lengthens the
    // audio, and 0 frames leaves no samples.
    samples.resize(std::min(samples.size(), *frames * DeviceSession::kFrameSamples));
  }
  return toPcm16(samples);
}

// The click track for `stream --clicks`; nullptr after printing the problem.
std::unique_ptr<ClickTrack> clickTrack(Options& options) {
  // run() comes here when either click option is present, so a missing --clicks means that
  // --click-log was given alone.
  if (!options.values.count("--clicks")) {
    usage("--click-log нужен вместе с --clicks");
    return nullptr;
  }
  // The click track sets its own content and length, so options that choose or cut the audio would
  // contradict it.
  for (const char* other : {"--wav", "--tone", "--seconds", "--frames"}) {
    if (options.values.count(other)) {
      usage("--clicks нельзя сочетать с --wav, --tone, --seconds и --frames");
      return nullptr;
    }
  }
  // The log records when each click's frame was sealed, which is meaningful only if frames are
  // sent at the pace of the audio.
  if (options.flags["--flood"]) {
    usage("--clicks идут только в реальном темпе, без --flood");
    return nullptr;
  }
  auto clicks = parseNumber<size_t>(options.values["--clicks"]);
  if (!clicks || *clicks == 0 || *clicks > 1000) {
    usage("--clicks: нужно целое число щелчков от 1 до 1000");
    return nullptr;
  }
  if (!options.values.count("--click-log")) {
    usage("--clicks: укажите --click-log ФАЙЛ");
    return nullptr;
  }
  // Built with the same frame size as the session uses, so that the click positions in the log
  // refer to the frames really sent.
  return std::make_unique<ClickTrack>(*clicks, kRingRate, DeviceSession::kFrameSamples);
}

// Picks the way to the receiver: an HTTP address, then a TCP address, then a search of the local
// network. run() has already refused --http together with --connect, so the order of the first two
// does not matter. On failure the link is null and the error text says why.
LinkResult connect(const Options& options) {
  if (options.http) {
    auto endpoint = parseEndpoint(*options.http);
    if (!endpoint) return {nullptr, "неверный адрес --http (нужно HOST:PORT)"};
    return connectHttp(*endpoint, kConnectTimeout);
  }
  if (options.connect) {
    auto endpoint = parseEndpoint(*options.connect);
    if (!endpoint) return {nullptr, "неверный адрес --connect (нужно HOST:PORT)"};
    return connectTcp(*endpoint, options.phone, kConnectTimeout);
  }
  // Reached only without an address on the command line. The service found is contacted over plain
  // TCP, with --phone applied as for --connect.
  auto found = browseForService("_quorell._tcp", kBrowseTimeout);
  if (!found) {
    return {nullptr,
            "приёмник не найден в сети (DNS-SD); укажите --connect HOST:PORT или --http HOST:PORT"};
  }
  std::cout << "Найден приёмник «" << found->name << "» на " << found->host << ":" << found->port
            << "\n";
  return connectTcp(Endpoint{found->host, found->port}, options.phone, kConnectTimeout);
}

// Checks the whole command line first, then loads the identity, and only then connects, so a
// mistyped argument neither touches the identity file nor opens a connection. The values parsed on
// the way (remote, value, reply, listening, route, samples, clicks) are filled only for their own
// command or option and used in the dispatch at the end. Returns the process exit code.
int run(int argc, char** argv) {
  std::string problem;
  auto parsed = parse(argc, argv, problem);
  if (!parsed) return usage(problem);
  Options& options = *parsed;
  if (options.flags["--help"] || options.command.empty()) return usage("");
  if (options.connect && options.http) return usage("Укажите либо --connect, либо --http");

  // The largest number of words allowed after each command; too few are caught further down. For
  // agent, 257 leaves room for the action, the ID and 255 answer words. A new command needs an
  // entry here as well as a branch at the end of run().
  static const std::map<std::string_view, size_t> kMaxArguments = {
      {"pair", 0},     {"stream", 0},  {"command", 2}, {"ping", 0},
      {"profiles", 0}, {"agent", 257}, {"listen", 0}};
  auto arity = kMaxArguments.find(options.command);
  if (arity == kMaxArguments.end()) return usage("Неизвестная команда " + options.command);
  if (options.arguments.size() > arity->second) return usage("Лишние аргументы");

  std::optional<RemoteCommand> remote;
  std::optional<uint8_t> value;
  if (options.command == "command") {
    if (options.arguments.empty()) return usage("Укажите имя команды");
    remote = commandNamed(options.arguments[0]);
    if (!remote) return usage("Неизвестная команда приёмнику: " + options.arguments[0]);
    if (options.arguments.size() == 2) {
      // Parsing straight into uint8_t enforces the range: "255" passes, "256" and "-1" do not.
      // Without a second word, value stays empty and the command is sent without one.
      value = parseNumber<uint8_t>(options.arguments[1]);
      if (!value) return usage("Значение команды: целое число от 0 до 255");
    }
  }
  std::optional<AgentReply> reply;
  if (options.command == "agent") {
    const auto& words = options.arguments;
    // Counts the action and the ID. Choices for answer are checked separately below, as allow and
    // deny take none.
    if (words.size() < 2) return usage("Укажите действие (allow, deny, answer) и номер события");
    auto id = parseNumber<uint8_t>(words[1]);
    if (!id) return usage("Номер события: целое число от 0 до 255");
    if (words[0] == "allow" || words[0] == "deny") {
      if (words.size() != 2) return usage("Лишние аргументы");
      reply = AgentReply{*id, words[0] == "allow", std::nullopt};
    } else if (words[0] == "answer") {
      // The words after the ID hold one answer each: in "agent answer 3 1 0,2" the ID is 3 and the
      // choices come from "1" and "0,2". No words at all leaves nothing to answer with and is
      // refused.
      auto choices = parseChoices({words.begin() + 2, words.end()});
      if (!choices || choices->empty()) {
        return usage("Выбор: по слову на вопрос, номера вариантов через запятую (например 1 0,2)");
      }
      // An answer is sent with the allow field set to true, and the choices set it apart from a
      // plain allow.
      reply = AgentReply{*id, true, std::move(*choices)};
    } else {
      return usage("Неизвестное действие: " + words[0]);
    }
  }
  // Options that are not given keep the defaults of ListenOptions.
  ListenOptions listening;
  if (options.command == "listen") {
    if (options.values.count("--auto")) {
      listening.autoAnswer = parseAutoAnswer(options.values["--auto"]);
      if (!listening.autoAnswer) return usage("--auto: allow, deny или answer:1/0,2");
    }
    if (options.values.count("--seconds")) {
      auto seconds = parseNumber<double>(options.values["--seconds"]);
      if (!seconds || !(*seconds > 0)) return usage("--seconds: нужно положительное число секунд");
      listening.seconds = *seconds;
    }
    if (options.values.count("--answers")) {
      auto answers = parseNumber<size_t>(options.values["--answers"]);
      if (!answers) return usage("--answers: нужно целое число ответов");
      listening.answers = *answers;
    }
    if (options.values.count("--interval")) {
      auto interval = parseNumber<double>(options.values["--interval"]);
      // The interval has to stay under kLinkWindow. With pings 3 s or more apart, the receiver
      // would stop counting the device as near between two of them.
      if (!interval || !(*interval > 0) || *interval >= kLinkWindow) {
        return usage("--interval: нужно число секунд больше 0 и меньше 3");
      }
      listening.pingInterval = *interval;
    }
  }
  std::optional<RouteCode> route;
  if (options.values.count("--route")) {
    route = routeNamed(options.values["--route"]);
    if (!route) return usage("--route: tcp, http, ble, phone или none");
  }
  std::optional<std::vector<int16_t>> samples;
  std::unique_ptr<ClickTrack> clicks;
  std::ofstream clickLog;
  if (options.command == "stream") {
    if (options.values.count("--clicks") || options.values.count("--click-log")) {
      clicks = clickTrack(options);
      // clickTrack() has already printed the problem, and each of its failures is a wrong command
      // line.
      if (!clicks) return kExitUsage;
      // Opened before connecting, so that a log that cannot be written costs no stream.
      clickLog.open(options.values["--click-log"], std::ios::out | std::ios::trunc);
      if (!clickLog) {
        std::cerr << "Не удалось открыть для записи " << options.values["--click-log"] << "\n";
        return kExitFailure;
      }
      // The samples are copied out as 16-bit values, but clicks itself is kept, since it also
      // stamps the frames and writes the log later.
      samples = toPcm16(clicks->samples());
    } else {
      samples = streamSamples(options);
      if (!samples) return kExitFailure;
    }
  }

  std::filesystem::path identityPath =
      options.identity ? std::filesystem::path(*options.identity) : defaultIdentityPath();
  auto loaded = loadIdentity(identityPath);
  // Stopping here keeps a damaged file from being overwritten by the save below, which would lose
  // the stored identity for good.
  if (loaded.status == IdentityLoad::damaged) {
    std::cerr << "Файл устройства " << identityPath
              << " повреждён или не читается; он оставлен как есть.\n";
    return kExitFailure;
  }
  DeviceIdentity identity = loaded.identity;
  // Used here and passed on to pairing, so both write to the same path and report a failure in the
  // same way.
  auto save = [&identityPath](const DeviceIdentity& which) {
    if (saveIdentity(identityPath, which)) return true;
    std::cerr << "Не удалось записать " << identityPath << "\n";
    return false;
  };
  // Only pair changes the name. The comparison below notices the change and stores it before the
  // connection is made.
  if (options.command == "pair" && options.values.count("--name"))
    identity.name = options.values["--name"];
  // The device ID must survive even an unfinished pairing.
  if (loaded.status == IdentityLoad::created || identity != loaded.identity) {
    if (!save(identity)) return kExitFailure;
  }
  // Checked after the save, so a first run with another command still creates the identity file
  // and the later pairing uses the same device ID.
  if (options.command != "pair" && !identity.paired()) {
    std::cerr << "Устройство не сопряжено: сначала выполните «quorell-device pair».\n";
    return kExitFailure;
  }

  auto linked = connect(options);
  if (!linked.link) {
    std::cerr << "Не удалось связаться с приёмником: " << linked.error << "\n";
    return kExitFailure;
  }
  Pacing pacing = Pacing::system();
  // Wraps the system pacing so that the track can note the times it logs. This has to happen
  // before the session takes the pacing over.
  if (clicks) pacing = clicks->stamping(pacing);
  // The session works over the link that linked owns, so linked has to stay alive until the
  // command has returned.
  DeviceSession session(*linked.link, identity, std::move(pacing), std::cout, std::cerr);
  if (options.command == "pair") {
    PairOptions pair;
    pair.decline = options.flags["--decline"];
    return session.pair(pair, save);
  }
  if (options.command == "stream") {
    StreamOptions stream;
    stream.adpcm = options.flags["--adpcm"];
    stream.flood = options.flags["--flood"];
    // Kept until the log is written, so the click times are stored even if the stream ended with
    // an error. A log that cannot be written replaces this status with a failure.
    const int status = session.stream(*samples, stream);
    if (clicks) {
      clickLog << clicks->log();
      // close() flushes what is still buffered, so the check after it also catches a write that
      // fails only at the end, for example on a full disk.
      clickLog.close();
      if (!clickLog) {
        std::cerr << "Не удалось записать " << options.values["--click-log"] << "\n";
        return kExitFailure;
      }
    }
    return status;
  }
  // remote and reply can be dereferenced here without a check, because the argument checks above
  // return early whenever their command leaves them empty.
  if (options.command == "command") return session.command(*remote, value);
  // Without --route the ping names the route that the session reports for its own link.
  if (options.command == "ping") return session.ping(route.value_or(session.linkRoute()));
  if (options.command == "agent") return session.agentReply(*reply);
  if (options.command == "listen") return session.listen(listening);
  // Only profiles is left: the table of commands has refused unknown names, and the other six have
  // returned above.
  return session.profiles();
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
