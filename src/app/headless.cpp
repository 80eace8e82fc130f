#include "app/headless.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/mac_model.hpp"
#include "app/terminal_prompt.hpp"
#include "platform/asio_main_queue.hpp"
#include "platform/host_name.hpp"
#include "platform/json_user_defaults.hpp"

namespace quorell {
namespace {

// Tests run several receivers side by side; a real run always uses the fixed port.
uint16_t httpPortFromEnvironment() {
  const char* text = std::getenv("QUORELL_HTTP_PORT");
  if (!text || !*text) return HTTPReceiver::kDefaultPort;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return HTTPReceiver::kDefaultPort;
  return static_cast<uint16_t>(value);
}

std::string describePeers(const std::vector<PairedPeer>& peers) {
  std::string line = std::to_string(peers.size()) + " paired";
  for (size_t i = 0; i < peers.size(); ++i) line += (i == 0 ? ": " : ", ") + peers[i].name;
  return line;
}

}  // namespace

int runHeadless(std::istream& in, std::ostream& out) {
  AsioMainQueue mainQueue;
  JsonUserDefaults defaults("quorell");
  std::unique_ptr<Keychain> keychain = makeSystemKeychain();
  std::unique_ptr<ServiceAdvertiser> advertiser = makeAvahiAdvertiser();

  // Asked for at most once a minute, when a remote command finds no way to post keys.
  std::unique_ptr<KeyEventPoster> keyPoster = makeSystemKeyEventPoster([&out] {
    out << "keys: no permission to post key presses (/dev/uinput is not writable and there is "
           "no X display); see \"Remote keys\" in the README"
        << std::endl;
  });
  std::unique_ptr<Workspace> workspace = makeSystemWorkspace(mainQueue);

  MacModelEnvironment env{mainQueue, SystemClock::instance(), *keychain, defaults, *keyPoster,
                          *workspace};
  env.advertiser = advertiser.get();
  env.interfaces = [] { return ipv4Interfaces(); };
  env.computerName = computerName();
  env.httpPort = httpPortFromEnvironment();

  std::unique_ptr<MacModel> model;
  TerminalPrompt prompt(mainQueue, out, [&model](bool accept) {
    if (model) model->decidePairing(accept);
  });

  // The model may start reception while it is built, so observers go on right after.
  model = std::make_unique<MacModel>(env);
  model->setPairingPresenter(&prompt);
  auto printRunning = [&](bool running) {
    if (running) {
      out << "listening: tcp " << model->frameServer().port() << ", http "
          << model->httpReceiver().port() << std::endl;
    } else {
      out << "stopped" << std::endl;
    }
  };
  model->isRunning.observe(printRunning);
  model->link.observe([&](const std::optional<LinkKind>& link) {
    out << "link: " << (link ? std::string(linkKindName(*link)) : "none") << std::endl;
  });
  model->pairedDevices.observe([&](const std::vector<PairedPeer>& peers) {
    out << "devices: " << describePeers(peers) << std::endl;
  });
  model->problem.observe([&](const std::optional<std::string>& problem) {
    out << "problem: " << problem.value_or("none") << std::endl;
  });

  out << "quorell: " << env.computerName << ", " << describePeers(model->pairedDevices.get())
      << std::endl;
  if (model->isRunning.get()) {
    printRunning(true);
    if (model->problem.get()) out << "problem: " << *model->problem.get() << std::endl;
  } else {
    // A receiver without a window always listens, as if the reception switch were turned on.
    model->start();
  }

  prompt.readAnswers(in);

  asio::signal_set signals(mainQueue.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& error, int) {
    if (error) return;
    model->stop();
    mainQueue.stop();
  });
  mainQueue.run();
  model.reset();
  out.flush();
  return 0;
}

}  // namespace quorell
