/*
 * Builds a single HTML page that shows captured network motion beside a sketch of the rendered
 * sound, and writes it to disk. viewPageText sketches the audio, turns each network and the sound
 * into JSON, and puts title, audio name, style, data and script into the template in a fixed
 * order. Positions travel as 16-bit values in base64, with the peak beside them to scale them
 * back; the audio itself is linked by a relative name. writeViewPage builds the whole text first,
 * then replaces the target through a temporary file.
 */
#include <plovex/output/ViewPage.h>

#include <plovex/output/SoundSketch.h>

#include "Json.h"
#include "ViewTemplate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace plovex::render {
namespace {

using detail::jsonText;
using detail::linksJson;
using detail::list;
using detail::number;

// How a mass shows its position besides its colour: strings move across
// their line, rings out from their centre, membranes and graphs by colour.
std::string displacement(const NetworkDrawing& d) {
  if (d.layout == "chain" || d.layout == "stiff") {
    // A chain counts as straight only when its points share exactly one y; a bent chain moves
    // radially.
    const bool straight = std::all_of(d.at.begin(), d.at.end(), [&](const Point& p) { return p.y == d.at.front().y; }) ||
                          d.layout == "stiff";
    // A stiff string is taken as closed when its last point lies left of its middle one, as on a
    // loop. Points at x = 0, 1, 2, 3, 4 are open, since 4 is not below 2.
    const bool closed = d.layout == "stiff" && d.at.size() > 2 && d.at.back().x < d.at[d.at.size() / 2].x;
    return straight && !closed ? "y" : "radial";
  }
  if (d.layout == "ring" || d.layout == "full" || d.layout == "circle") return "radial";
  return "none";
}

// Without a usable drawing the list is empty, and a scanner without a frequency gets a JSON null.
// The doubled braces are fmt's way of writing a literal one.
std::string scannersJson(const NetworkDrawing* d) {
  if (d == nullptr) return "[]";
  return list(d->scanners, [](const ScannerDrawing& s) {
    return fmt::format("{{\"opcode\":{},\"trajectory\":{},\"frequency\":{}}}", jsonText(s.opcode),
                       list(s.trajectory, [](int m) { return std::to_string(m); }), s.frequency ? number(*s.frequency) : "null");
  });
}

// Takes the quantised values for their peak, so the caption shows the same peak that the JSON
// carries. An update rate of 0 means unknown and is left out.
std::string captionOf(const ViewNetwork& v, const Quantised& q, double updatesPerSecond) {
  const CapturedNetwork& c = *v.captured;
  std::string text = fmt::format("{}: {}", v.note, v.drawing ? fmt::format("{} at line {}", v.drawing->opcode, v.drawing->pos.line) : "network");
  text += fmt::format(" · {} masses", c.masses);
  if (c.massStep > 1) text += fmt::format(" (every {}th drawn: too many to draw each, springs left out)", c.massStep);
  if (v.drawing) {
    const std::string& l = v.drawing->layout;
    text += l == "graph"    ? " · laid out from its springs (Laplacian eigenvectors)"
            : l == "circle" ? " · on a circle (springs not known at load, or the layout failed)"
                            : fmt::format(" · shape {}", l);
  }
  text += fmt::format(" · peak ±{:.4g}", q.peak);
  if (updatesPerSecond > 0) text += fmt::format(" · {:.0f} updates a second", updatesPerSecond);
  return text;
}

// Requires v.captured to be set. Quantises the positions, checks whether the drawing matches the
// capture, and falls back to a circle without springs when it does not.
std::string networkJson(const ViewNetwork& v) {
  const CapturedNetwork& c = *v.captured;
  const auto kept = static_cast<std::size_t>(c.kept());
  const Quantised q = quantise(c.positions);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(q.values.size() * 2);
  // Low byte first, whatever the machine's own order: -2 is 0xFFFE and goes out as FE FF. The cast
  // to unsigned makes the shift well defined for negative values.
  for (const std::int16_t s : q.values) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  // The drawing fits only when it has the masses the module opened.
  const NetworkDrawing* d = v.drawing && v.drawing->masses == c.masses && v.drawing->at.size() == static_cast<std::size_t>(c.masses)
                                ? &*v.drawing
                                : nullptr;
  std::vector<Point> at;
  if (d != nullptr) {
    // Takes the same stride as the capture: 10 masses with a step of 3 keep the points of masses
    // 0, 3, 6 and 9.
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.masses); i += static_cast<std::size_t>(c.massStep)) at.push_back(d->at[i]);
  } else {
    NetworkDrawing none;
    // Given no springs to work from; the layout is sent under the name "circle" with radial
    // displacement.
    none.at = spectralLayout(static_cast<int>(kept), {});
    at = none.at;
  }
  // Fewer than two frames, or frames at one time, leave the rate at 0. Otherwise 500 updates over
  // 2 seconds give 250 a second. updates must run parallel to times.
  const double lasting = c.times.size() > 1 ? c.times.back() - c.times.front() : 0;
  const double updatesPerSecond = lasting > 0 ? static_cast<double>(c.updates.back() - c.updates.front()) / lasting : 0;
  return fmt::format(
      "{{\"caption\":{},\"instrument\":{},\"note\":{},\"masses\":{},\"drawn\":{},\"massStep\":{},\"layout\":{},"
      "\"displace\":{},\"x\":{},\"y\":{},\"links\":{},\"scanners\":{},\"peak\":{},\"opened\":{},\"times\":{},"
      "\"updates\":{},\"positions\":\"{}\"}}",
      jsonText(captionOf(v, q, updatesPerSecond)), jsonText(c.instrument), c.note, c.masses, kept, c.massStep,
      jsonText(d ? d->layout : "circle"), jsonText(d ? displacement(*d) : "radial"),
      list(at, [](const Point& p) { return fmt::format("{:.5g}", p.x); }), list(at, [](const Point& p) { return fmt::format("{:.5g}", p.y); }),
      d != nullptr && c.massStep == 1 ? linksJson(*d) : "[]", scannersJson(d), number(q.peak), number(c.opened),
      list(c.times, [](double t) { return number(t); }), list(c.updates, [](long long u) { return std::to_string(u); }), base64(bytes));
}

// Returns bare members without the enclosing braces, because viewPageText splices them into its
// own object.
std::string soundJson(const SoundSketch& s, const std::string& audioName) {
  std::string channels = "[";
  for (std::size_t c = 0; c < s.lows.size(); ++c) {
    const auto ints = [](int v) { return std::to_string(v); };
    channels += fmt::format("{}{{\"min\":{},\"max\":{}}}", c ? "," : "", list(s.lows[c], ints), list(s.highs[c], ints));
  }
  channels += "]";
  const auto colours = spectrogramColours();
  const std::string stops = list(colours, [](const std::array<std::uint8_t, 3>& c) { return fmt::format("[{},{},{}]", c[0], c[1], c[2]); });
  return fmt::format(
      "\"audio\":{},\"sampleRate\":{},\"channels\":{},\"duration\":{},\"waveform\":{{\"peak\":{},\"channels\":{}}},"
      "\"spectrogram\":{{\"png\":\"data:image/png;base64,{}\",\"topHz\":{},\"floorDb\":{},\"topDb\":{},\"colours\":{}}}",
      jsonText(audioName), s.sampleRate, s.channels, number(s.sampleRate > 0 ? static_cast<double>(s.frames) / s.sampleRate : 0),
      number(s.peak), channels, base64(s.spectrogramPng), number(s.sampleRate / 2.0), number(s.floorDb), number(s.topDb), stops);
}

// Replaces the first occurrence only, and leaves the text as it is when the key is absent.
std::string replaced(std::string text, std::string_view key, std::string_view with) {
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), with);
  return text;
}

// The audio file as the page names it: relative to the page's folder.
std::string relativeName(const std::filesystem::path& page, const std::filesystem::path& audio) {
  std::error_code ec;
  // Both paths are made absolute first, since a relative path cannot be formed between an absolute
  // and a relative one.
  const auto base = std::filesystem::absolute(page, ec).parent_path();
  auto rel = std::filesystem::absolute(audio, ec).lexically_relative(base);
  // Nothing relative exists between different roots, so the bare file name is used.
  if (rel.empty()) rel = audio.filename();
  std::string out;
  // Each byte outside the unreserved set percent-encoded, so that any name works as a URL.
  for (const char ch : rel.generic_string()) {
    // A plain char may be negative, which isalnum does not accept and which would spoil the hex
    // digits. A space becomes %20, while '/' stays as the folder separator.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Works one character at a time, so the & of an entity just written is not escaped again. Single
// quotes pass through, so an attribute that takes this text needs double quotes.
std::string htmlEscaped(std::string_view s) {
  std::string out;
  for (const char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

}  // namespace

// Scales by the largest finite magnitude to -32767 ... 32767; a reader gets a position back as
// value * peak / 32767. With a peak of 0.5 the scale is 65534, and 0.25 becomes 16384. Non-finite
// positions become 0 and do not count towards the peak, and an all-zero input avoids the division.
Quantised quantise(const std::vector<double>& positions) {
  Quantised q;
  for (double v : positions)
    if (std::isfinite(v)) q.peak = std::max(q.peak, std::fabs(v));
  q.values.reserve(positions.size());
  const double scale = q.peak > 0 ? 32767 / q.peak : 0;
  for (double v : positions) q.values.push_back(std::isfinite(v) ? static_cast<std::int16_t>(std::lround(v * scale)) : 0);
  return q;
}

// Each three bytes make a 24-bit number, read out as four 6-bit digits. Bytes missing at the end
// count as zero and their digits become '=': the single byte 0x01 gives "AQ==".
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Reads the audio file itself, so the sound must be completely written before this is called. A
// file that cannot be opened ends it with the exception from sketchSound.
std::string viewPageText(const ViewRequest& r) {
  const SoundSketch sound = sketchSound(r.audio);
  std::string networks = "[";
  long long frames = 0;
  for (std::size_t k = 0; k < r.networks.size(); ++k) {
    networks += (k ? "," : "") + networkJson(r.networks[k]);
    frames += static_cast<long long>(r.networks[k].captured->times.size());
  }
  networks += "]";
  // The figures 1/65534 and 1024 are plain text here. The first follows from quantise, where
  // rounding is off by at most half a step of peak / 32767; a change there or to the window must
  // be repeated here.
  const std::string about = fmt::format(
      "Positions are shown at {:.4g} frames a second (each frame the network's state at the first update of its frame; "
      "every update in between is left out), quantised to 16 bits of each network's own peak: an error of at most "
      "1/65534 of that peak. {} frames in all. Waveform: the lowest and highest sample of each column, scaled to the "
      "output's peak ({:.4g}). Spectrogram: the mix of all channels, a 1024-sample Hann window, level in dB of full "
      "scale. The audio is {}, beside this page.",
      r.frameRate, frames, sound.peak, r.audio.filename().string());
  const std::string audioName = relativeName(r.page, r.audio);
  const std::string data = fmt::format("{{\"patch\":{},\"notesText\":{},\"about\":{},\"frameRate\":{},{},\"networks\":{}}}",
                                       jsonText(r.patchName), jsonText(r.notes), jsonText(about), number(r.frameRate),
                                       soundJson(sound, audioName), networks);
  std::string page(kViewPageHtml);
  page = replaced(std::move(page), "@TITLE@", htmlEscaped(r.patchName + " · plovex view"));
  page = replaced(std::move(page), "@AUDIO@", htmlEscaped(audioName));
  page = replaced(std::move(page), "@STYLE@", kViewPageCss);
  // The data and script go in last, so that nothing in them is taken for a key.
  const auto dataAt = page.find("@DATA@");
  page.replace(dataAt, 6, data);
  // The search starts behind the inserted data, so a patch whose notes contain the script key does
  // not draw the script into the JSON. The template must therefore have its script key after its
  // data key.
  const auto scriptAt = page.find("@SCRIPT@", dataAt + data.size());
  page.replace(scriptAt, 8, kViewPageJs);
  return page;
}

// A reader of the target sees either the old page or the complete new one, and a failure leaves
// the old page in place.
void writeViewPage(const ViewRequest& request) {
  const std::string text = viewPageText(request);
  const auto& path = request.page;
  // The temporary file stands in the page's own folder because rename cannot cross file systems.
  // mkstemp replaces the X's in this string, so temp then holds the real name.
  std::string temp = (path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()).string() + "/.plovex-view-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(fmt::format("cannot write '{}': {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  // write may take only part of the text or be interrupted by a signal, so it goes on from what
  // was accepted.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // From here on, why keeps the first error, and each later step runs only while it is 0, except
  // close, which must happen either way.
  int why = done == text.size() ? 0 : (errno != 0 ? errno : EIO);
  // mkstemp creates the file readable by its owner alone; this gives the page the usual
  // permissions before it appears under its name.
  if (why == 0 && ::fchmod(fd, 0644) != 0) why = errno;
  // close can report a delayed write error, so it is checked before the rename makes the page
  // visible.
  if (::close(fd) != 0 && why == 0) why = errno;
  if (why == 0 && std::rename(temp.c_str(), path.c_str()) != 0) why = errno;
  if (why != 0) {
    // The message uses the saved why, since removing the file may change errno.
    std::remove(temp.c_str());
    throw std::runtime_error(fmt::format("cannot write '{}': {}", path.string(), std::strerror(why)));
  }
}

}  // namespace plovex::render
