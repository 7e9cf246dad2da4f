// The VST3 entry, as DPF's DistrhoPluginMain.cpp builds it, but on a copy of
// DPF's VST3 wrapper made at configure time (see plugin/CMakeLists.txt):
// DPF reports 0 as the value of the hidden parameters that carry MIDI
// controllers, pitch bend among them, and Ardour sends every parameter's
// reported value back at its first cycle, which bent every note fully down.
// The copy reports pitch bend at rest (0.5) instead.
#include "src/DistrhoPlugin.cpp"
#include "DistrhoPluginVST3Rest.cpp"
#define DISTRHO_IS_STANDALONE 0
#include "src/DistrhoUtils.cpp"
