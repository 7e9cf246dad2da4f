/*
 * Serves a small web page with its layout, live state and control routes over loopback HTTP. The
 * constructor registers the handlers, binds the port and builds the URL; start() then runs the
 * accept loop on its own thread, and the destructor stops it. Requests pass one gate before any
 * route, and those it turns away are counted. State requests copy frames out of the shared
 * networks, while control posts go into a queue and touch posts into two atomics.
 */
#include "ViewServer.h"

#include <httplib.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace plovex::live {
namespace {

std::string randomToken() {
  std::random_device device;
  std::string out;
  // Zero padding keeps each 32-bit draw at eight hex digits, so four draws make 32 characters.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", device());
  return out;
}

// A number from a form field within lo..hi, or nothing.
std::optional<double> field(const httplib::Request& req, const char* name, double lo, double hi) {
  if (!req.has_param(name)) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::string text = req.get_param_value(name);
    const double v = std::stod(text, &used);
    // The whole text must be a number, so "12x" fails. The negated range test also turns away NaN,
    // which std::stod accepts as "nan" and which fails every comparison.
    if (used != text.size() || !(v >= lo && v <= hi)) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    // std::stod throws on empty or non-numeric text and on values too large for a double.
    return std::nullopt;
  }
}

}  // namespace

// The route handlers capture this object's address, so it must not move once routes() has run. The
// networks, messages and touch references belong to the caller and must outlive it.
struct ViewServer::Impl {
  ViewContent content;
  const render::LiveNetworks& networks;
  render::PageMessages& messages;
  std::mutex producers;  // the ring has one producer: the server's threads take turns
  render::TouchInput& touch;
  httplib::Server server;
  std::thread thread;
  std::string token = randomToken();
  int port = 0;
  std::string url;
  std::atomic<long> refused{0}, dropped{0};

  Impl(ViewContent c, const render::LiveNetworks& n, render::PageMessages& m, render::TouchInput& t)
      : content(std::move(c)), networks(n), messages(m), touch(t) {}

  // The token, this host and port, and no other origin.
  bool allowed(const httplib::Request& req) const {
    if (!req.has_param("token") || req.get_param_value("token") != token) return false;
    const std::string self = fmt::format("127.0.0.1:{}", port), named = fmt::format("localhost:{}", port);
    const std::string host = req.get_header_value("Host");
    if (host != self && host != named) return false;
    // A request without an Origin header passes here, since browsers leave it out on plain
    // navigation.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://" + self && origin != "http://" + named) return false;
    }
    return true;
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled lets httplib go on to the matching route; Handled ends the request with the 403.
      if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      refused.fetch_add(1, std::memory_order_relaxed);
      res.status = 403;
      res.set_content("refused: this page answers only its own URL, with its token\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Content-Security-Policy", "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'");
    });
    const std::string page = render::livePageText();
    server.Get("/", [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html; charset=utf-8"); });
    // Page and layout are built once and copied into their handlers, so later changes to content
    // would not show.
    const std::string layout = render::liveLayoutJson(content.patchName, content.networks, content.controls);
    server.Get("/layout", [layout](const httplib::Request&, httplib::Response& res) { res.set_content(layout, "application/json"); });
    server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
      std::vector<std::pair<int, render::LiveFrame>> frames;
      for (int k = 0; k < render::kLiveSlots; ++k) {
        render::LiveFrame f;
        // The slot number travels with its frame because skipped slots leave gaps: with slot 1
        // empty, the entries are 0 and 2.
        if (networks.read(k, f) && f.masses > 0) frames.emplace_back(k, std::move(f));
      }
      res.set_content(render::liveStateJson(frames, networks.published(), touch.place.load(std::memory_order_relaxed),
                                            touch.pressure.load(std::memory_order_relaxed)),
                      "application/json");
    });
    server.Post("/control", [this](const httplib::Request& req, httplib::Response& res) {
      const auto channel = field(req, "channel", 1, 16), controller = field(req, "controller", 0, 127), value = field(req, "value", 0, 127);
      // Missing, malformed and out-of-range fields all end here, before anything is queued.
      if (!channel || !controller || !value) {
        res.status = 400;
        return;
      }
      // A MIDI control change: channel 3 gives status 0xb2. Fractions are cut off, so 64.9 is sent
      // as 64.
      const render::PageMessage m{static_cast<std::uint8_t>(0xb0 | (static_cast<int>(*channel) - 1)), static_cast<std::uint8_t>(*controller),
                                  static_cast<std::uint8_t>(*value)};
      std::lock_guard lock(producers);
      if (!messages.push(m)) dropped.fetch_add(1, std::memory_order_relaxed);
      res.set_content("ok\n", "text/plain");
    });
    server.Post("/touch", [this](const httplib::Request& req, httplib::Response& res) {
      const auto place = field(req, "place", 0, 1), pressure = field(req, "pressure", 0, 1);
      // Both values are checked before either is stored, so a bad request changes neither.
      if (!place || !pressure) {
        res.status = 400;
        return;
      }
      touch.place.store(*place, std::memory_order_relaxed);
      touch.pressure.store(*pressure, std::memory_order_relaxed);
      res.set_content("ok\n", "text/plain");
    });
  }
};

ViewServer::ViewServer(int port, ViewContent content, const render::LiveNetworks& networks, render::PageMessages& messages,
                       render::TouchInput& touch)
    : impl_(std::make_unique<Impl>(std::move(content), networks, messages, touch)) {
  impl_->routes();
  // Address reuse only: sharing the port with another listener (as
  // SO_REUSEPORT would) must fail as a port in use.
  impl_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl_->server.set_keep_alive_max_count(1000);
  impl_->server.set_read_timeout(5, 0);
  impl_->server.set_write_timeout(5, 0);
  impl_->server.set_payload_max_length(4096);
  // bind_to_any_port returns the chosen port, or a negative number on failure, hence the test
  // above zero.
  const bool bound = port == 0 ? (impl_->port = impl_->server.bind_to_any_port("127.0.0.1")) > 0
                               : impl_->server.bind_to_port("127.0.0.1", port);
  if (!bound)
    throw std::runtime_error(port == 0 ? "cannot serve the view on 127.0.0.1: no port could be bound"
                                       : fmt::format("cannot serve the view on 127.0.0.1:{}: the port is in use or not allowed", port));
  if (port != 0) impl_->port = port;
  // Needs the final port, which for port 0 is known only after binding.
  impl_->url = fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}

ViewServer::~ViewServer() {
  // Stop comes first because the thread returns only when the server stops; joining before that
  // would wait forever. Without start() there is no thread to join.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void ViewServer::start() {
  // Call this once: assigning over a thread that is still joinable ends the program.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

int ViewServer::port() const { return impl_->port; }
const std::string& ViewServer::url() const { return impl_->url; }
long ViewServer::refused() const { return impl_->refused.load(); }
long ViewServer::dropped() const { return impl_->dropped.load(); }

}  // namespace plovex::live
