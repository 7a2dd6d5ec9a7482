#pragma once
// The program's start: command line, single instance, main window, message loop.
//
//   quillvane-transfer                      start, or bring the running instance forward
//   quillvane-transfer --location <folder>  report a drag-out target folder to the running
//                                           instance (the file manager companion calls this)
//   quillvane-transfer --screenshot <dir>   start, save pictures of the window into dir, end
//                                           (for the screenshot test; not listed by --help)
//   quillvane-transfer --help | --version   answered without a display
// A termination signal (SIGTERM, SIGINT, SIGHUP) saves pending profile edits and settings as
// closing the window does.

int RunQuillvane(int argc, char** argv);
