#pragma once
// A JACK client with its ports, closed on every path out.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace plovex::live {

struct JackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JackClient {
 public:
  // Opens a client on the running server; never starts one.  Throws
  // JackError saying what is wrong.
  explicit JackClient(const std::string& name);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  jack_client_t* get() const { return client_; }
  std::string name() const;
  // Registers a port; throws JackError.
  jack_port_t* addPort(const std::string& shortName, const char* type, unsigned long flags);
  void activate();
  // Connects `from` to `to` (full names); the reason when it fails.
  std::string connect(const std::string& from, const std::string& to) const;

 private:
  jack_client_t* client_ = nullptr;
  bool active_ = false;
};

}  // namespace plovex::live
