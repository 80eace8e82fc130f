#include "app/headless.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "model/app_model.hpp"
#include "app/receiver_session.hpp"
#include "app/session_report.hpp"
#include "app/terminal_prompt.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/desktop/signal_pipe.hpp"
#include "platform/desktop/single_instance.hpp"
#include "platform/shell/gnome_shell_extensions.hpp"

namespace quorell {
namespace {

std::string describePeers(const std::vector<PairedPeer>& peers) {
  std::string line = std::to_string(peers.size()) + " paired";
  for (size_t i = 0; i < peers.size(); ++i) line += (i == 0 ? ": " : ", ") + peers[i].name;
  return line;
}

// Where the voice goes: the own virtual microphone, another device, or nowhere.
std::string describeOutput(const AppModel& model) {
  if (model.mic().usesOwnMic.get()) return "output: Quorell";
  if (!model.mic().selectedID.get()) return "output: none";
  return "output: " + model.mic().outputName();
}

// A problem line; one that sends the user to the settings window, which a receiver without a
// window lacks, is followed by the command that does the same.
void printProblem(std::ostream& out, const std::optional<std::string>& problem) {
  out << "problem: " << problem.value_or("none") << std::endl;
  if (problem == AppModel::kNoMicProblem) out << "hint: run `quorell mic install`" << std::endl;
}

}  // namespace

int runHeadless(std::istream& in, std::ostream& out, SingleInstance* instance) {
  // Before any service starts a thread, as in the windowed application.
  SignalPipe signalPipe(ReceiverSession::handledSignals());
  AsioMainQueue mainQueue;
  // Asked for at most once a minute, when a remote command finds no way to post keys.
  ReceiverSession* started = nullptr;
  ReceiverSession session(mainQueue, [&out, &started] {
    if (!started) return;
    ReceiverServices& services = started->services();
    out << "keys: no permission to post key presses" << std::endl
        << inputStatusLine(InputRoute::none, services.keyPoster().grantRoute(),
                           services.session(), services.keyPoster().untrustedReason())
        << std::endl;
  });
  started = &session;
  const ModelEnvironment env = session.services().environment();
  TerminalPrompt prompt(mainQueue, out, [&session](uint64_t pairing, bool accept) {
    session.decidePairing(pairing, accept);
  });

  // The model may start reception while it is built, so observers go on right after.
  AppModel& model = session.open(prompt);
  auto printRunning = [&](bool running) {
    if (running) {
      out << "listening: tcp " << model.receiver().frameServer().port() << ", http "
          << model.receiver().httpReceiver().port() << std::endl;
    } else {
      out << "stopped" << std::endl;
    }
  };
  model.receiver().isRunning.observe(printRunning);
  model.receiver().link.observe([&](const std::optional<LinkKind>& link) {
    out << "link: " << (link ? std::string(linkKindName(*link)) : "none") << std::endl;
  });
  model.receiver().pairedDevices.observe([&](const std::vector<PairedPeer>& peers) {
    out << "devices: " << describePeers(peers) << std::endl;
  });
  model.problems().shown.observe(
      [&](const std::optional<std::string>& problem) { printProblem(out, problem); });
  std::string outputLine = describeOutput(model);
  auto printOutput = [&] {
    if (!session.model()) return;
    std::string line = describeOutput(model);
    if (line == outputLine) return;
    outputLine = std::move(line);
    out << outputLine << std::endl;
  };
  // Posted, so that the two fields changing together (after an install) print one line.
  model.mic().usesOwnMic.observe([&](bool) { mainQueue.post(printOutput); });
  model.mic().selectedID.observe([&](const std::optional<uint32_t>&) { mainQueue.post(printOutput); });
  model.mic().keeperNotice.observe([&](const std::optional<std::string>& notice) {
    if (notice) out << "keeper: " << *notice << std::endl;
  });
  // Each time the watch stops being the voice, how much of it the ring dropped so far: voice
  // that arrived but was never played (a stalled sound server, a burst beyond the delay cap).
  model.mic().watchIsVoice.observe([&](bool watch) {
    out << "voice: " << (watch ? "watch" : "microphone") << std::endl;
    if (!watch) out << "ring: " << model.mic().ring().lostSamples() << " samples lost" << std::endl;
  });
  model.receiver().bluetoothState.observe(
      [&](const std::string& state) { out << "bluetooth: " << state << std::endl; });
  out << "quorell: " << env.computerName << ", "
      << describePeers(model.receiver().pairedDevices.get()) << std::endl;
  out << outputLine << std::endl;
  // How keys and windows are reached in this session; the input line again whenever the right
  // to post changes (the portal's consent, the udev rule applied).
  ReceiverServices& services = session.services();
  // Printed once per turn of the queue however many observers fired; again with the same text
  // only when the route answered anew (a second "Cancel" in the desktop's dialog).
  std::string inputLine;
  bool inputAnswered = false, inputPrintPosted = false;
  auto printInput = [&] {
    inputPrintPosted = false;
    KeyEventPoster& poster = services.keyPoster();
    std::string line = inputStatusLine(poster.route(), poster.grantRoute(), services.session(),
                                       poster.untrustedReason());
    const bool repeat = inputAnswered && poster.route() == InputRoute::none;
    inputAnswered = false;
    if (line == inputLine && !repeat) return;
    inputLine = std::move(line);
    out << inputLine << std::endl;
  };
  auto postPrintInput = [&] {
    if (inputPrintPosted) return;
    inputPrintPosted = true;
    mainQueue.post(printInput);
  };
  printInput();
  model.keys().isTrusted.observe([&](bool) { postPrintInput(); });
  services.keyPoster().observeTrust([&] {
    inputAnswered = true;
    postPrintInput();
  });
  // The windows line again whenever it changes: a Shell extension enabled or KWin's script
  // reporting after the start. On GNOME the Shell is asked what keeps the extension silent.
  std::string windowsLine;
  auto printWindows = [&] {
    const bool seen = env.workspace.seesWindows();
    const DesktopSession& desktop = services.session();
    std::string line =
        windowsStatusLine(seen, desktop, GnomeShellExtensions::whileHidden(desktop, seen));
    if (line == windowsLine) return;
    windowsLine = std::move(line);
    out << windowsLine << std::endl;
  };
  printWindows();
  env.workspace.observeWindowAccess(printWindows);
  if (model.receiver().isRunning.get()) {
    printRunning(true);
    if (model.problems().shown.get()) printProblem(out, model.problems().shown.get());
  } else {
    // A receiver without a window always listens, as if the reception switch were turned on.
    model.start();
  }

  prompt.readAnswers(in);

  asio::posix::stream_descriptor signalReader(mainQueue.context(), ::dup(signalPipe.readDescriptor()));
  std::function<void()> awaitSignal = [&] {
    signalReader.async_wait(asio::posix::stream_descriptor::wait_read,
                            [&](const std::error_code& error) {
                              if (error) return;
                              while (const auto number = signalPipe.take()) {
                                if (*number == SIGUSR1) out << "restarting reception" << std::endl;
                                session.handleSignal(*number, [&] { mainQueue.stop(); });
                              }
                              awaitSignal();
                            });
  };
  awaitSignal();
  // Another start of the program found this one running; there is no panel to raise here.
  std::unique_ptr<asio::posix::stream_descriptor> requests;
  std::function<void()> awaitRequest = [&] {
    requests->async_wait(asio::posix::stream_descriptor::wait_read, [&](const std::error_code& error) {
      if (error) return;
      if (instance->takeRequests()) {
        out << "another start of quorell was asked for; this receiver keeps running" << std::endl;
      }
      awaitRequest();
    });
  };
  if (instance && instance->listenDescriptor() >= 0) {
    const int descriptor = ::dup(instance->listenDescriptor());
    if (descriptor >= 0) {
      requests = std::make_unique<asio::posix::stream_descriptor>(mainQueue.context(), descriptor);
      awaitRequest();
    }
  }
  mainQueue.run();
  signalReader.cancel();
  session.close();
  out.flush();
  return 0;
}

}  // namespace quorell
