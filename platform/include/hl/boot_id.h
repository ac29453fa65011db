// The identity of the running boot: what ties volatile state (the volatile registry) to the boot
// that wrote it, so that state from an earlier boot reads as gone even where the runtime folder is
// an ordinary folder (a relocated machine-state root) rather than a tmpfs.
#pragma once

#include <string>

namespace hl {

// The kernel's boot id (/proc/sys/kernel/random/boot_id) without its line end. Below a relocated
// root, a file at <root>/proc/sys/kernel/random/boot_id stands in for the kernel's, so that tests
// can simulate a reboot by writing a new id there. Empty when neither can be read.
std::string BootId();

}  // namespace hl
