#pragma once
// `plovex play --view [PORT]`: the live page on 127.0.0.1 only.  Every
// request must carry the token printed in the URL, come from that host and
// port (no other origin), and ask for one of the page's own routes: no file
// of the machine is reachable.  The server's threads read the positions the
// audio thread publishes and never make it wait; what the page sends back
// (slider values, touch) goes through a bounded queue and two atomics.

#include <plovex/output/LivePage.h>
#include <plovex/perform/LiveNetworks.h>

#include <memory>
#include <optional>
#include <string>

namespace plovex::live {

struct ViewContent {
  std::string patchName;
  std::map<std::string, std::vector<render::NetworkDrawing>> networks;
  std::vector<render::LiveControl> controls;
};

class ViewServer {
 public:
  // Binds 127.0.0.1:port (0: any free port).  Throws std::runtime_error
  // saying why it cannot (a port in use or not allowed).
  ViewServer(int port, ViewContent content, const render::LiveNetworks& networks, render::PageMessages& messages,
             render::TouchInput& touch);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  void start();  // serves on a thread of its own until the server ends
  int port() const;
  const std::string& url() const;
  long refused() const;
  long dropped() const;  // slider messages the full queue could not take

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plovex::live
