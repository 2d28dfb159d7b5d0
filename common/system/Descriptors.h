#pragma once

// Descriptors and the programs a process starts: every descriptor is opened
// close-on-exec, and a child gets only its standard streams, whatever a
// library or another thread opened without the flag.

// Sets FD_CLOEXEC on the descriptor; false when it cannot be set.
bool SetCloseOnExec(int fd);

// Marks every open descriptor above the standard streams close-on-exec: for
// those a library opens without the flag and gives its caller no handle on
// (libcurl's wake-up socket pair, the toolkit's single-instance lock).
void MarkDescriptorsCloseOnExec();

// For the child between fork and exec, and for a daemon before it opens
// anything: closes every descriptor above the standard streams except keep
// (-1: none), e.g. the close-on-exec pipe that reports a failed exec. Only
// async-signal-safe calls.
void CloseInheritedDescriptors(int keep = -1);
