#pragma once
// A note on an engine with the engine's own opcodes and no module (at 1000 Hz
// with periods of 4 samples unless said), for tests of single opcodes.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>
#include <plovex/perform/HostOpcodes.h>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

namespace plovex::render {

class OpcodeFixture : public ::testing::Test {
 protected:
  OpcodeFixture(int channels, int inputs, double rate = 1000.0, int ksmps = 4)
      : engine(EngineOptions{rate, ksmps, "."}), bus(channels, ksmps, inputs) {
    engine.appendOpcodes(hostOpcodeRows());
    engine.setUserData(&bus);
    note = std::make_unique<NoteInstance>(engine, "t", 1, 0.0);
  }

  // Adds the row with its output (audio or control) and inputs of these
  // values; the output.
  double* add(std::string_view row, std::vector<double> inputs, bool audioOut = true) {
    double* out = audioOut ? note->audio() : note->value();
    std::vector<Arg> args{Arg::of(out)};
    for (double v : inputs) args.push_back(Arg::of(note->value(v)));
    note->add(*engine.findOpcode(row), args);
    return out;
  }

  Engine engine;
  RenderBus bus;
  std::unique_ptr<NoteInstance> note;
};

}  // namespace plovex::render
