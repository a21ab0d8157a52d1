// A GUI-subsystem program starts without a console. Started from one (cmd, PowerShell) or with
// its output redirected, it should still print: serve mode's address and the fatal message.
#pragma once

namespace velk::win {

// Keeps redirected standard streams as they are; otherwise writes to the parent's console, if
// the parent has one. Output is UTF-8 either way.
void attach_parent_console();

}  // namespace velk::win
