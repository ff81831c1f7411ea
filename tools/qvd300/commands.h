// The tool's commands: each declares its command line and runs it.
#pragma once

#include <vector>

#include "args.h"

namespace qvdtool {

struct Command {
  CommandSyntax syntax;
  int (*run)(const Args& args);  // the exit status; failures throw ToolError
  // Exit 0 for a match and 1 for none, so failures exit 2 (as grep does).
  bool verdict = false;
};

Command devicesCommand();
Command infoCommand();
Command captureCommand();
Command previewCommand();
Command matchCommand();
Command convertCommand();
Command wsqDecodeCommand();
Command enrolCommand();
Command identifyCommand();
Command galleryCommand();

inline std::vector<Command> allCommands() {
  return {devicesCommand(), infoCommand(),      captureCommand(), previewCommand(),  matchCommand(),
          convertCommand(), wsqDecodeCommand(), enrolCommand(),   identifyCommand(), galleryCommand()};
}

}  // namespace qvdtool
