// The editor window, the same in every format: "Load patch…" (a file
// browser), the factory patches to click, and the status line the plug-in
// sends (the patch playing, or why the last one was refused).  Choosing a
// patch sets the "patch" state; the plug-in loads it off the audio thread.

#include "DistrhoUI.hpp"

#include <plovex/plugin/PluginCore.h>

#include <string>
#include <vector>

START_NAMESPACE_DISTRHO

namespace {

constexpr uint kWidth = 520;
constexpr uint kHeight = 380;
constexpr float kMargin = 16;
constexpr float kButtonHeight = 30;
constexpr float kRowHeight = 26;
constexpr float kListTop = 64;

// At most `most` characters, cut at a space and marked, for one row.
std::string shortened(const std::string& s, std::size_t most) {
  if (s.size() <= most) return s;
  const auto at = s.rfind(' ', most);
  return s.substr(0, at == std::string::npos ? most : at) + "\xe2\x80\xa6";
}

}  // namespace

class PlovexUI : public UI {
 public:
  PlovexUI() : UI(kWidth, kHeight) {
    loadSharedResources();
    presets_ = plovex::plugin::findPresets(plovex::plugin::folderOfThisBinary() / "presets");
    status_ = "starting";
  }

 protected:
  void parameterChanged(uint32_t, float) override {}

  void stateChanged(const char* key, const char* value) override {
    const std::string k(key);
    if (k == "status") status_ = value;
    if (k == "patch") patch_ = value;
    repaint();
  }

  void uiFileBrowserSelected(const char* filename) override {
    if (filename == nullptr) return;
    choose(filename);
  }

  bool onMouse(const MouseEvent& ev) override {
    if (!ev.press || ev.button != 1) return false;
    const float x = static_cast<float>(ev.pos.getX()), y = static_cast<float>(ev.pos.getY());
    if (x >= kMargin && x <= kMargin + 140 && y >= kMargin && y <= kMargin + kButtonHeight) {
      FileBrowserOptions opts;
      opts.title = "Load patch";
      openFileBrowser(opts);
      return true;
    }
    const float row = (y - kListTop) / kRowHeight;
    if (x >= kMargin && x <= getWidth() - kMargin && row >= 0 && row < static_cast<float>(presets_.size())) {
      choose(presets_[static_cast<std::size_t>(row)].file.string());
      return true;
    }
    return false;
  }

  void onNanoDisplay() override {
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    beginPath();
    rect(0, 0, w, h);
    fillColor(24, 26, 32);
    fill();

    // The button.
    beginPath();
    roundedRect(kMargin, kMargin, 140, kButtonHeight, 5);
    fillColor(70, 110, 170);
    fill();
    fontFace(NANOVG_DEJAVU_SANS_TTF);
    fontSize(15);
    fillColor(255, 255, 255);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    text(kMargin + 70, kMargin + kButtonHeight / 2, "Load patch\xe2\x80\xa6", nullptr);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fillColor(200, 205, 215);
    text(kMargin + 160, kMargin + kButtonHeight / 2, "Plovex Scanned Synth", nullptr);

    // The factory patches, the one playing marked.
    for (std::size_t i = 0; i < presets_.size(); ++i) {
      const float y = kListTop + static_cast<float>(i) * kRowHeight;
      const bool current = presets_[i].file.string() == patch_;
      beginPath();
      rect(kMargin, y + 1, w - 2 * kMargin, kRowHeight - 2);
      fillColor(current ? 60 : 36, current ? 80 : 40, current ? 60 : 50);
      fill();
      fontSize(14);
      fillColor(235, 235, 240);
      text(kMargin + 8, y + kRowHeight / 2, presets_[i].name.c_str(), nullptr);
      fontSize(11);
      fillColor(150, 155, 165);
      text(kMargin + 150, y + kRowHeight / 2, shortened(presets_[i].description, 52).c_str(), nullptr);
    }

    // The status line, wrapped to the window.
    fontSize(12);
    fillColor(status_.rfind("not loaded", 0) == 0 ? 240 : 170, status_.rfind("not loaded", 0) == 0 ? 120 : 200, 140);
    textAlign(ALIGN_LEFT | ALIGN_TOP);
    textBox(kMargin, h - 64, w - 2 * kMargin, status_.c_str(), nullptr);
  }

 private:
  void choose(const std::string& file) {
    patch_ = file;
    setState("patch", file.c_str());
    repaint();
  }

  std::vector<plovex::plugin::Preset> presets_;
  std::string status_;
  std::string patch_;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlovexUI)
};

UI* createUI() { return new PlovexUI(); }

END_NAMESPACE_DISTRHO
