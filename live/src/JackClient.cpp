/*
 * Wraps one JACK client: ports are registered, then the client is activated, then connected, since
 * JACK connects only ports of active clients. Failed set-up throws JackError, while a failed
 * connection comes back as text, so the caller can carry on.
 */
#include "JackClient.h"

#include <fmt/format.h>

namespace plovex::live {

JackClient::JackClient(const std::string& name) {
  jack_status_t status{};
  client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) {
    if ((status & JackServerFailed) != 0 || (status & JackServerError) != 0)
      throw JackError("no JACK server is running (start one, e.g. `jackd -d alsa`, or a sound server that offers JACK)");
    throw JackError(fmt::format("the JACK server refused the client '{}' (status {:#x})", name, static_cast<unsigned>(status)));
  }
}

JackClient::~JackClient() {
  // False when activation failed or was never reached; the client is still closed.
  if (active_) jack_deactivate(client_);
  jack_client_close(client_);
}

// Without JackUseExactName the server may alter a name already taken, so this asks for the one in
// use.
std::string JackClient::name() const { return jack_get_client_name(client_); }

jack_port_t* JackClient::addPort(const std::string& shortName, const char* type, unsigned long flags) {
  jack_port_t* port = jack_port_register(client_, shortName.c_str(), type, flags, 0);
  if (port == nullptr) throw JackError(fmt::format("cannot register the port '{}'", shortName));
  return port;
}

void JackClient::activate() {
  if (jack_activate(client_) != 0) throw JackError("the JACK server would not run the client");
  active_ = true;
}

std::string JackClient::connect(const std::string& from, const std::string& to) const {
  const int rc = jack_connect(client_, from.c_str(), to.c_str());
  // An existing connection counts as success, and success is the empty string.
  if (rc == 0 || rc == EEXIST) return {};
  return fmt::format("cannot connect {} to {}", from, to);
}

}  // namespace plovex::live
