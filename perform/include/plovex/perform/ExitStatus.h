#pragma once
// How a run of a patch ends, as every front end reports it: 0 ran without
// errors, 1 ended early, 2 patch or request wrong (nothing ran), 3 ran with
// errors reported or with samples that are not finite.

namespace plovex::render {

enum ExitStatus : int { kExitOk = 0, kExitAborted = 1, kExitUsage = 2, kExitErrors = 3 };

}  // namespace plovex::render
