// Between the two halves of the module (not for other modules).
#pragma once

namespace rtsupport::internal {
// Links ExitErrorPrefix into the exit chain, keeping the head it replaces.
void InstallExitErrorPrefix();
}  // namespace rtsupport::internal
