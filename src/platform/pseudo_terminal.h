#pragma once

#include <cstdint>
#include <string_view>

// Whether a program is a terminal emulator, by what it does rather than by its name: a
// terminal holds the master side of the pseudo-terminal its shell runs on.
namespace quillora::platform {

// Whether an open file, as the target of a /proc/PID/fd link names it, is the master side
// of a pseudo-terminal: "/dev/ptmx", or the "ptmx" of a devpts instance
// ("/dev/pts/ptmx"). The slave side ("/dev/pts/3") is any program run in a terminal.
bool is_pseudo_terminal_master(std::string_view link_target);

// Whether process `pid`, or one of its children, holds a pseudo-terminal master. False
// when nothing can be read (the process is gone or another user's).
bool holds_pseudo_terminal(uint32_t pid);
// The same, reading the process table mounted at `proc_root` ("/proc" above).
bool holds_pseudo_terminal_under(std::string_view proc_root, uint32_t pid);

}  // namespace quillora::platform
