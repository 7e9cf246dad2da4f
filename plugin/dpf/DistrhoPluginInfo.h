// What DPF needs to know of the instrument, for every format it builds.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Plovex"
#define DISTRHO_PLUGIN_NAME "Plovex Scanned Synth"
#define DISTRHO_PLUGIN_URI "urn:plovex:scansyn"
#define DISTRHO_PLUGIN_CLAP_ID "org.plovex.scansyn"
#define DISTRHO_PLUGIN_BRAND_ID Plvx
// The same four letters as getUniqueId() returns in PlovexPlugin.cpp; keep the two in step.
#define DISTRHO_PLUGIN_UNIQUE_ID PsSy

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
// These switches decide which DPF calls exist for the plug-in class: setLatency, getTimePosition,
// and the state functions including getState. With programs at 0, the constructor passes a program
// count of 0.
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 0

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
