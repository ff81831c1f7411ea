// Programs that talk to emulated USB devices run under umockdev's preload
// library, which routes /sys, /dev and usbdevfs ioctls into the testbed.
// Started without it, such a program runs itself again under it, with a
// private temporary folder (removed afterwards, so a run that dies leaves no
// testbed behind) and a deadline.
#pragma once

namespace qvdtest {

// In the program's main: when this returns true, main goes on (it is the run
// under the preload library); otherwise main returns `exitCode`, the result
// of that run.
bool underPreload(char** argv, int& exitCode);

}  // namespace qvdtest
