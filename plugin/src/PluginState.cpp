/*
 * Turns a plug-in's state into one self-checking string of bytes and back. Encoding appends a text
 * mark, a format number, the patch path, the controls and the captured files to one buffer, then a
 * hash of all that came before. Decoding reads the same fields in the same order, so a change on
 * one side needs its counterpart on the other. It throws StateError at the first thing that does
 * not fit, and returns a state only when every byte is accounted for.
 */
#include <plovex/plugin/PluginState.h>

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace plovex::plugin {
namespace {

constexpr std::string_view kMagic = "PLOVEX-PLUGIN-STATE\n";
// Paths and counts a sane state never exceeds; a blob past them is damaged.
constexpr std::uint64_t kMaxPath = 4096;
constexpr std::uint64_t kMaxFiles = 4096;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

class Writer {
 public:
  // Low byte first, whatever the machine's own order: 258 is written as 02 01 and six zero bytes.
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void text(std::string_view s) {
    u64(s.size());
    out.append(s);
  }
  std::string out;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    at_ += 8;
    return v;
  }
  std::string text(std::uint64_t limit, const char* what) {
    const std::uint64_t n = u64();
    if (n > limit) throw StateError(fmt::format("the state is damaged: a {} of {} bytes", what, n));
    need(n);
    std::string s(in_.substr(at_, n));
    at_ += n;
    return s;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  // at_ never passes the end, so the subtraction cannot wrap; at_ + n could, with a huge length
  // from a damaged blob.
  void need(std::uint64_t n) const {
    if (in_.size() - at_ < n) throw StateError("the state is cut short");
  }
  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

std::string encodeState(const PluginState& state) {
  Writer w;
  w.out.append(kMagic);
  w.u64(kStateVersion);
  w.text(state.patchPath);
  // A set control takes only the low 32 bits (1.0 is 0x3f800000), so it can never equal the 64 one
  // bits that stand for an unset one.
  for (const auto& c : state.controls) w.u64(c ? std::bit_cast<std::uint32_t>(*c) : 0xffffffffffffffffull);
  w.u64(state.files.size());
  for (const CapturedFile& f : state.files) {
    w.text(f.path);
    w.u64(f.bytes ? 0 : f.missing ? 2 : 1);
    if (f.bytes) w.text(*f.bytes);
  }
  w.u64(fnv1a(w.out));
  return std::move(w.out);
}

PluginState decodeState(std::string_view blob) {
  if (blob.substr(0, kMagic.size()) != kMagic) throw StateError("not a state of this plug-in");
  // The 16 bytes are the format number and the checksum, 8 each; the slices below count on both
  // being there.
  if (blob.size() < kMagic.size() + 16) throw StateError("the state is cut short");
  const std::string_view body = blob.substr(0, blob.size() - 8);
  Reader tail(blob.substr(blob.size() - 8));
  Reader r(body.substr(kMagic.size()));
  const std::uint64_t version = r.u64();
  // Looked at before the checksum, so that a newer format is named as such even if its end is laid
  // out differently.
  if (version > kStateVersion)
    throw StateError(fmt::format("the state was saved by a newer version of the plug-in (format {}; this one reads {})", version, kStateVersion));
  if (version == 0) throw StateError("the state is damaged: format 0");
  if (tail.u64() != fnv1a(body)) throw StateError("the state is damaged: its checksum does not match");
  PluginState s;
  s.patchPath = r.text(kMaxPath, "path");
  for (auto& c : s.controls) {
    const std::uint64_t v = r.u64();
    if (v == 0xffffffffffffffffull) continue;
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(v));
    // Put as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(f >= 0.0f && f <= 1.0f)) throw StateError("the state is damaged: a control outside 0 to 1");
    c = f;
  }
  const std::uint64_t count = r.u64();
  if (count > kMaxFiles) throw StateError(fmt::format("the state is damaged: {} files", count));
  std::uint64_t kept = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    CapturedFile f;
    f.path = r.text(kMaxPath, "path");
    const std::uint64_t kind = r.u64();
    if (kind > 2) throw StateError("the state is damaged: an unknown kind of file");
    f.missing = kind == 2;
    if (kind == 0) {
      // Each file may take only what the earlier ones left of the budget, so kept cannot exceed it
      // and the subtraction cannot wrap.
      f.bytes = r.text(kStateBudget - kept, "file");
      kept += f.bytes->size();
    }
    s.files.push_back(std::move(f));
  }
  if (!r.done()) throw StateError("the state is damaged: bytes after its end");
  if (s.patchPath.empty()) throw StateError("the state names no patch");
  return s;
}

}  // namespace plovex::plugin
