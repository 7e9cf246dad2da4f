/*
 * Lists the files a patch reads, each with a description for messages, and finds the one among
 * them that an output path would overwrite.
 */
#include <plovex/perform/PatchInputs.h>

#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

namespace plovex::render {

std::vector<PatchInput> patchInputs(const PreparedPatch& prepared) {
  const Patch& patch = prepared.patch;
  std::vector<PatchInput> inputs;
  for (const auto& file : patch.dataFiles) inputs.push_back({file, fmt::format("the table file '{}'", shownPath(file))});
  for (const Program& program : prepared.programs)
    for (const Operation& op : program.ops)
      for (const Operand& arg : op.args) {
        // A text that names a matrix of the patch is no file: setUpEngine provides its content to
        // the engine under that name.
        if (arg.kind != Operand::Kind::Text || patch.findMatrix(arg.text) != nullptr) continue;
        std::filesystem::path path = arg.text;
        // Relative names count from the patch's directory, not from the working directory.
        if (path.is_relative()) path = patch.baseDir() / path;
        inputs.push_back({path, fmt::format("the {} file '{}' ({}:{}:{})", op.opcode, shownPath(arg.text),
                                            shownText(patch.displayName), op.pos.line, op.pos.column)});
      }
  return inputs;
}

const PatchInput* inputAt(const std::vector<PatchInput>& inputs, const std::filesystem::path& output) {
  for (const PatchInput& in : inputs) {
    std::error_code ec;
    // Compares the files themselves, so a link or another spelling of the path matches too; a path
    // that cannot be examined counts as no match.
    if (std::filesystem::equivalent(in.path, output, ec) && !ec) return &in;
  }
  return nullptr;
}

}  // namespace plovex::render
