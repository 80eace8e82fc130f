#include "app/headless.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "model/app_model.hpp"
#include "app/receiver_services.hpp"
#include "app/terminal_prompt.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/bluez/logind_sleep_monitor.hpp"
#include "platform/desktop/single_instance.hpp"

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
  AsioMainQueue mainQueue;
  // Asked for at most once a minute, when a remote command finds no way to post keys.
  ReceiverServices services(mainQueue, [&out] {
    out << "keys: no permission to post key presses (/dev/uinput is not writable and there is "
           "no X display); see \"Remote keys\" in the README"
        << std::endl;
  });
  ModelEnvironment env = services.environment();

  std::unique_ptr<AppModel> model;
  TerminalPrompt prompt(mainQueue, out, [&model](uint64_t pairing, bool accept) {
    if (model) model->receiver().decidePairing(pairing, accept);
  });

  // The model may start reception while it is built, so observers go on right after.
  model = std::make_unique<AppModel>(env);
  model->receiver().setPairingPresenter(&prompt);
  auto printRunning = [&](bool running) {
    if (running) {
      out << "listening: tcp " << model->receiver().frameServer().port() << ", http "
          << model->receiver().httpReceiver().port() << std::endl;
    } else {
      out << "stopped" << std::endl;
    }
  };
  model->receiver().isRunning.observe(printRunning);
  model->receiver().link.observe([&](const std::optional<LinkKind>& link) {
    out << "link: " << (link ? std::string(linkKindName(*link)) : "none") << std::endl;
  });
  model->receiver().pairedDevices.observe([&](const std::vector<PairedPeer>& peers) {
    out << "devices: " << describePeers(peers) << std::endl;
  });
  model->problems().shown.observe([&](const std::optional<std::string>& problem) { printProblem(out, problem); });
  std::string outputLine = describeOutput(*model);
  auto printOutput = [&] {
    if (!model) return;
    std::string line = describeOutput(*model);
    if (line == outputLine) return;
    outputLine = std::move(line);
    out << outputLine << std::endl;
  };
  // Posted, so that the two fields changing together (after an install) print one line.
  model->mic().usesOwnMic.observe([&](bool) { mainQueue.post(printOutput); });
  model->mic().selectedID.observe([&](const std::optional<uint32_t>&) { mainQueue.post(printOutput); });
  model->mic().keeperNotice.observe([&](const std::optional<std::string>& notice) {
    if (notice) out << "keeper: " << *notice << std::endl;
  });
  // Each time the watch stops being the voice, how much of it the ring dropped so far: voice
  // that arrived but was never played (a stalled sound server, a burst beyond the delay cap).
  model->mic().watchIsVoice.observe([&](bool watch) {
    out << "voice: " << (watch ? "watch" : "microphone") << std::endl;
    if (!watch && model) out << "ring: " << model->mic().ring().lostSamples() << " samples lost" << std::endl;
  });
  model->receiver().bluetoothState.observe(
      [&](const std::string& state) { out << "bluetooth: " << state << std::endl; });
  // The Bluetooth channel goes back to the system before it sleeps and is published on wake.
  auto sleep = services.watchSleep([&] { model->receiver().bluetoothPeripheral().systemWillSleep(); },
                                   [&] { model->receiver().bluetoothPeripheral().systemDidWake(); });

  out << "quorell: " << env.computerName << ", " << describePeers(model->receiver().pairedDevices.get())
      << std::endl;
  out << outputLine << std::endl;
  if (model->receiver().isRunning.get()) {
    printRunning(true);
    if (model->problems().shown.get()) printProblem(out, model->problems().shown.get());
  } else {
    // A receiver without a window always listens, as if the reception switch were turned on.
    model->start();
  }

  prompt.readAnswers(in);

  // Before the process ends the system gets the Bluetooth channel back, waiting for it a little.
  const auto unpublishDeadline = [] {
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<int>(BLEPeripheral::kTerminateWait * 1000));
  };
  std::chrono::steady_clock::time_point quitBy;
  std::function<void()> quitWhenUnpublished = [&] {
    if (!model->receiver().bluetoothPeripheral().unpublishing() || std::chrono::steady_clock::now() >= quitBy) {
      mainQueue.stop();
      return;
    }
    mainQueue.postAfter(0.05, quitWhenUnpublished);
  };
  // A closed terminal (SIGHUP) ends the receiver like Ctrl-C, handing the default input back.
  asio::signal_set signals(mainQueue.context(), SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const std::error_code& error, int) {
    if (error) return;
    // What the windowed application does when it is about to quit.
    model->mic().handBackDefaultMic();
    model->stop();
    quitBy = unpublishDeadline();
    quitWhenUnpublished();
  });
  // SIGUSR1 turns reception off and on, choosing the output afresh: how a receiver without a
  // window picks up a sound server that restarted or a virtual microphone installed meanwhile.
  asio::signal_set restarts(mainQueue.context(), SIGUSR1);
  std::function<void()> awaitRestart = [&] {
    restarts.async_wait([&](const std::error_code& error, int) {
      if (error) return;
      out << "restarting reception" << std::endl;
      model->stop();
      model->mic().selectedID.set(std::nullopt);
      model->start();
      awaitRestart();
    });
  };
  awaitRestart();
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
  sleep.reset();
  model.reset();
  out.flush();
  return 0;
}

}  // namespace quorell
